#include "platform/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/text.h"

namespace brindlex {
namespace {

// The kernel keeps at most 15 bytes of a process's name.
constexpr std::size_t kKernelNameLimit = 15;

std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

std::optional<std::uint32_t> parse_pid(const char* name) {
  if (*name == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string> split_arguments(std::string_view cmdline) {
  std::vector<std::string> arguments;
  // Each argument ends in a NUL; a process that rewrote its arguments may drop the last one.
  while (!cmdline.empty()) {
    const auto end = cmdline.find('\0');
    arguments.push_back(to_text_lossy(cmdline.substr(0, end)));
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  return arguments;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const ProcessInfo* ProcessSnapshot::find(std::uint32_t pid) const {
  const auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

ProcFsProcessTable::ProcFsProcessTable(std::string proc_root) : proc_root_(std::move(proc_root)) {}

ProcessSnapshot ProcFsProcessTable::take_snapshot() {
  ProcessSnapshot snapshot;
  DIR* dir = ::opendir(proc_root_.c_str());
  if (!dir) return snapshot;
  while (const dirent* entry = ::readdir(dir)) {
    const auto pid = parse_pid(entry->d_name);
    if (!pid) continue;
    const std::string base = proc_root_ + "/" + entry->d_name;
    auto comm = read_small_file(base + "/comm");
    if (!comm) continue;  // gone since the listing
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();

    ProcessInfo info;
    if (const auto cmdline = read_small_file(base + "/cmdline"))
      info.arguments = split_arguments(*cmdline);
    // A cut-short name is completed from the program's own file name when that begins with
    // it, so "python3.11-config" is not shown as "python3.11-conf".
    if (comm->size() == kKernelNameLimit && !info.arguments.empty()) {
      const std::string_view program = base_name(info.arguments.front());
      if (program.size() > comm->size() && program.substr(0, comm->size()) == *comm)
        *comm = std::string(program);
    }
    info.name = to_text_lossy(*comm);
    snapshot.add(*pid, std::move(info));
  }
  ::closedir(dir);
  return snapshot;
}

}  // namespace brindlex
