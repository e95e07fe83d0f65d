#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brindlex {

// The size of a terminal in character cells and pixels.
struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;
};

// What to start on a terminal: the program, its arguments (argv[0] is the program itself and
// is not repeated here), the working folder and the environment. Names and values are bytes;
// nothing here requires UTF-8.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;

  // A description whose environment is a copy of the whole process environment.
  static PtyCommand with_process_environment(std::string program);
  // Sets a variable, replacing an earlier value of the same name.
  void set_env(std::string name, std::string value) { env[std::move(name)] = std::move(value); }
};

// Reads the terminal's output. Each reader is a handle of its own on the controlling side.
class PtyReader {
 public:
  virtual ~PtyReader() = default;
  // Blocks until output is there; returns the number of bytes read (1 to size), 0 at the
  // end, or the error text. On Linux the end comes as an "Input/output error" once the last
  // holder of the secondary side has closed it. No retry, not even after an interrupt.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// The terminal's input.
class PtyWriter {
 public:
  virtual ~PtyWriter() = default;
  // Writes every byte, blocking while the terminal's input queue is full; the error text of
  // the first failed write.
  virtual Status write_all(std::string_view bytes) = 0;
  // Nothing is buffered on our side: succeeds unless the writer is closed.
  virtual Status flush() = 0;
  // Ends a write that waits for room with an "Input/output error", and fails every later
  // one. Any thread. For the owner that gives the terminal up while input may be pending.
  virtual void cancel() = 0;
};

// A started program. Destroying a handle whose process has not been reaped kills and reaps
// it, so that no process or zombie outlives its handle.
class PtyChild {
 public:
  virtual ~PtyChild() = default;
  // The process id; nothing once it cannot be told.
  virtual std::optional<std::uint32_t> pid() = 0;
  // Sends SIGKILL unless the process has been reaped already (then: success).
  virtual Status kill() = 0;
  // Blocks until the process has ended and reaps it; returns at once when already reaped.
  virtual Status wait() = 0;
};

// The controlling side of a terminal.
class PtyMaster {
 public:
  virtual ~PtyMaster() = default;
  // A further reader on the output; the error text when no handle can be made.
  virtual Result<std::unique_ptr<PtyReader>> clone_reader() = 0;
  // The writer; it can be taken once, later calls fail.
  virtual Result<std::unique_ptr<PtyWriter>> take_writer() = 0;
  // Sets the terminal's size; the child gets SIGWINCH from the system.
  virtual Status resize(PtySize size) = 0;
};

// The secondary side, which the started program gets as its controlling terminal.
class PtySecondary {
 public:
  virtual ~PtySecondary() = default;
  // Starts the command with the terminal as standard input, output and error and as its
  // controlling terminal, as the leader of a new session and process group (its process
  // group id is its pid). When cwd is not an existing folder the program starts in the
  // user's home folder. Fails with the error text when the program cannot be executed.
  virtual Result<std::unique_ptr<PtyChild>> spawn(const PtyCommand& command) = 0;
};

struct PtyPair {
  std::unique_ptr<PtyMaster> master;
  std::unique_ptr<PtySecondary> secondary;
};

// The system's pseudo-terminals. Abstract so that tests can stand in a terminal that fails;
// make_native_pty_system makes the real one. Every descriptor it makes is close-on-exec, so
// nothing leaks into programs that other parts of the process start.
class PtySystem {
 public:
  virtual ~PtySystem() = default;
  // Opens a pair with that size; the error text of the failed call.
  virtual Result<PtyPair> open(PtySize size) = 0;
};

// posix_openpt and fork/exec.
std::unique_ptr<PtySystem> make_native_pty_system();

}  // namespace brindlex
