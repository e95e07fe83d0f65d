#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/account.h"
#include "base/os_error.h"
#include "base/unique_fd.h"

extern char** environ;

namespace brindlex {
namespace {

Result<UniqueFd> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(last_os_error_text());
  return UniqueFd(copy);
}

winsize to_winsize(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  ws.ws_xpixel = size.pixel_width;
  ws.ws_ypixel = size.pixel_height;
  return ws;
}

// The controlling side's descriptors share one non-blocking file description, so that a
// write into a full input queue can wait in poll() and be called off; reads wait in poll()
// as well and look blocking to their caller.
class NativePtyReader : public PtyReader {
 public:
  explicit NativePtyReader(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EAGAIN) return fail(last_os_error_text());
      // Nothing there yet: the wait is ours, not a failure of the terminal.
      pollfd ready{fd_.get(), POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return fail(last_os_error_text());
    }
  }

 private:
  UniqueFd fd_;
};

class NativePtyWriter : public PtyWriter {
 public:
  NativePtyWriter(UniqueFd fd, UniqueFd cancel) : fd_(std::move(fd)), cancel_(std::move(cancel)) {}

  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (cancelled_.load()) return fail(os_error_text(EIO));
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return fail(last_os_error_text());
      // The input queue is full: wait for room, the terminal's end or a cancel.
      pollfd ready[2] = {{fd_.get(), POLLOUT, 0}, {cancel_.get(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) return fail(last_os_error_text());
      if (ready[1].revents != 0) return fail(os_error_text(EIO));
    }
    return Status::success();
  }

  Status flush() override { return Status::success(); }

  void cancel() override {
    cancelled_.store(true);
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(cancel_.get(), &one, sizeof one);
    (void)ignored;
  }

 private:
  UniqueFd fd_;
  UniqueFd cancel_;
  std::atomic<bool> cancelled_{false};
};

class NativePtyChild : public PtyChild {
 public:
  explicit NativePtyChild(pid_t pid) : pid_(pid) {}

  // An abandoned child is still reaped, so that no zombie is left behind.
  ~NativePtyChild() override {
    if (!reaped_.load()) {
      (void)kill();
      (void)wait();
    }
  }

  std::optional<std::uint32_t> pid() override { return static_cast<std::uint32_t>(pid_); }

  Status kill() override {
    if (reaped_.load()) return Status::success();
    if (::kill(pid_, SIGKILL) != 0) return fail(last_os_error_text());
    return Status::success();
  }

  Status wait() override {
    if (reaped_.load()) return Status::success();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // ECHILD: somebody else reaped it; either way it is gone.
      if (error == ECHILD) reaped_.store(true);
      return fail(os_error_text(error));
    }
    reaped_.store(true);
    return Status::success();
  }

 private:
  pid_t pid_;
  std::atomic<bool> reaped_{false};
};

std::string home_folder(const std::map<std::string, std::string>& env) {
  if (auto it = env.find("HOME"); it != env.end() && !it->second.empty()) return it->second;
  return account_home().value_or("/");
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The file to execute: a program with a slash as it stands, any other looked up on the
// command's own PATH (the process's when the command has none). 0 or the errno to report.
int resolve_program(const PtyCommand& command, std::string& path) {
  if (command.program.empty()) return ENOENT;
  if (command.program.find('\0') != std::string::npos) return EINVAL;
  if (command.program.find('/') != std::string::npos) {
    path = command.program;
    return 0;
  }
  static const std::string kDefaultSearch = "/usr/local/bin:/usr/bin:/bin";
  const auto path_entry = command.env.find("PATH");
  const std::string& search = path_entry != command.env.end() ? path_entry->second : kDefaultSearch;
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    // An empty piece means the current folder.
    std::string candidate = end > start ? search.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += command.program;
    if (is_executable_file(candidate)) {
      path = std::move(candidate);
      return 0;
    }
    start = end + 1;
  }
  return ENOENT;
}

// Moves fd to a number of at least 3, so that placing the terminal on 0, 1 and 2 cannot
// overwrite it. Only async-signal-safe calls: this runs between fork and exec.
int lift_descriptor(int fd) {
  if (fd >= 3) return fd;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

[[noreturn]] void exec_child(int secondary, int error_pipe, const char* program, char** argv,
                             char** envp, const char* cwd, const char* home) {
  // Everything the parent ignored or blocked (SIGPIPE, above all) would carry over into the
  // shell and everything it starts.
  sigset_t all;
  sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::signal(sig, SIG_DFL);
  }

  int error = 0;
  error_pipe = lift_descriptor(error_pipe);
  secondary = lift_descriptor(secondary);
  if (error_pipe < 0 || secondary < 0) error = errno;
  if (error == 0 && ::setsid() < 0) error = errno;
  if (error == 0 && ::ioctl(secondary, TIOCSCTTY, 0) < 0) error = errno;
  for (int target = 0; error == 0 && target < 3; ++target)
    if (::dup2(secondary, target) < 0) error = errno;
  if (error == 0) {
    // Descriptors that other parts of the process left inheritable stay out of the shell.
    const int low = error_pipe < secondary ? error_pipe : secondary;
    const int high = error_pipe < secondary ? secondary : error_pipe;
    if (low > 3) ::close_range(3, low - 1, 0);
    if (high > low + 1) ::close_range(low + 1, high - 1, 0);
    ::close_range(high + 1, ~0U, 0);
    ::close(secondary);
    if (::chdir(cwd) != 0) (void)::chdir(home);
    ::execve(program, argv, envp);
    error = errno;
  }
  ssize_t ignored = ::write(error_pipe, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

class NativePtySecondary : public PtySecondary {
 public:
  explicit NativePtySecondary(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::unique_ptr<PtyChild>> spawn(const PtyCommand& command) override {
    // Everything the child needs is prepared here: after fork only async-signal-safe calls
    // are allowed.
    std::string program;
    if (const int error = resolve_program(command, program); error != 0)
      return fail(os_error_text(error));
    std::vector<std::string> arg_storage;
    arg_storage.push_back(command.program);
    for (const std::string& arg : command.args) arg_storage.push_back(arg);
    std::vector<char*> argv;
    for (std::string& arg : arg_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    env_storage.reserve(command.env.size());
    for (const auto& [name, value] : command.env) env_storage.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string home = home_folder(command.env);
    const std::string cwd = command.cwd.empty() ? home : command.cwd;

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return fail(last_os_error_text());
    if (pid == 0)
      exec_child(fd_.get(), write_end.get(), program.c_str(), argv.data(), envp.data(), cwd.c_str(),
                 home.c_str());

    write_end.reset();
    int child_error = 0;
    ssize_t got = 0;
    do {
      got = ::read(read_end.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(os_error_text(child_error));
    }
    return std::unique_ptr<PtyChild>(std::make_unique<NativePtyChild>(pid));
  }

 private:
  UniqueFd fd_;
};

class NativePtyMaster : public PtyMaster {
 public:
  explicit NativePtyMaster(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::unique_ptr<PtyReader>> clone_reader() override {
    Result<UniqueFd> copy = duplicate(fd_.get());
    if (!copy) return fail(copy.error());
    return std::unique_ptr<PtyReader>(std::make_unique<NativePtyReader>(std::move(*copy)));
  }

  Result<std::unique_ptr<PtyWriter>> take_writer() override {
    if (writer_taken_) return fail("cannot take writer more than once");
    Result<UniqueFd> copy = duplicate(fd_.get());
    if (!copy) return fail(copy.error());
    UniqueFd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancel.valid()) return fail(last_os_error_text());
    writer_taken_ = true;
    return std::unique_ptr<PtyWriter>(
        std::make_unique<NativePtyWriter>(std::move(*copy), std::move(cancel)));
  }

  Status resize(PtySize size) override {
    const winsize ws = to_winsize(size);
    if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return fail(last_os_error_text());
    return Status::success();
  }

 private:
  UniqueFd fd_;
  bool writer_taken_ = false;
};

class NativePtySystem : public PtySystem {
 public:
  Result<PtyPair> open(PtySize size) override {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid()) return fail(last_os_error_text());
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
      return fail(last_os_error_text());
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
      return fail(last_os_error_text());
    char name[PATH_MAX];
    if (const int error = ::ptsname_r(master.get(), name, sizeof name); error != 0)
      return fail(os_error_text(error));
    UniqueFd secondary(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!secondary.valid()) return fail(last_os_error_text());
    const winsize ws = to_winsize(size);
    if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return fail(last_os_error_text());
    return PtyPair{std::make_unique<NativePtyMaster>(std::move(master)),
                   std::make_unique<NativePtySecondary>(std::move(secondary))};
  }
};

}  // namespace

PtyCommand PtyCommand::with_process_environment(std::string program) {
  PtyCommand command;
  command.program = std::move(program);
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // As the system reads it: the name ends at the first '=' after its first byte.
    const std::size_t eq = text.size() > 1 ? text.find('=', 1) : std::string_view::npos;
    if (eq == std::string_view::npos) continue;
    command.env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  return command;
}

std::unique_ptr<PtySystem> make_native_pty_system() { return std::make_unique<NativePtySystem>(); }

}  // namespace brindlex
