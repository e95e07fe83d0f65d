#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace brindlex {

// What the process table knows of one process.
struct ProcessInfo {
  std::string name;                    // the process's name, as valid UTF-8
  std::vector<std::string> arguments;  // its argument list, each as valid UTF-8; may be empty
};

// The processes of the machine at one moment.
class ProcessSnapshot {
 public:
  // The process with that id, or nullptr when the snapshot holds none.
  const ProcessInfo* find(std::uint32_t pid) const;

  void add(std::uint32_t pid, ProcessInfo info) { processes_[pid] = std::move(info); }
  std::size_t size() const { return processes_.size(); }

 private:
  std::unordered_map<std::uint32_t, ProcessInfo> processes_;
};

// The machine's process table. Abstract so that the ports view can be shown a table of its
// own in tests; the real one reads /proc (ProcFsProcessTable below).
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // A fresh snapshot of every process, read when called. Never fails: a process that ends
  // while it is being read, or that cannot be read, is left out; one whose argument list
  // cannot be read (a kernel thread, a zombie) has no arguments. Invalid UTF-8 in names and
  // arguments is replaced by U+FFFD. Safe to call from any thread.
  virtual ProcessSnapshot take_snapshot() = 0;
};

// The process table of /proc: names from each process's comm (completed from the program
// file's name when the kernel has cut it short), arguments from its cmdline.
class ProcFsProcessTable final : public ProcessTable {
 public:
  explicit ProcFsProcessTable(std::string proc_root = "/proc");
  ProcessSnapshot take_snapshot() override;

 private:
  std::string proc_root_;
};

}  // namespace brindlex
