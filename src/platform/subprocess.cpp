#include "platform/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>

#include "base/file_system.h"
#include "base/os_error.h"
#include "base/unique_fd.h"

extern char** environ;

namespace brindlex {
namespace {

constexpr const char* kNulInDataText = "nul byte found in provided data";

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Status open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  return {};
}

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

using Sink = std::function<void(std::string_view)>;

// Reads the pipes (at most two; a negative descriptor is no pipe) until each reports end of
// file, handing what comes to its sink.
void drain(int out_fd, const Sink& out, int err_fd, const Sink& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  const Sink* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buffer[65536];
  while (open_count > 0) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (*sinks[i])(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_count;
      }
    }
  }
}

}  // namespace

std::optional<std::string> find_on_search_path(std::string_view program) {
  const char* search_path = std::getenv("PATH");
  std::string_view folders = search_path ? search_path : "/bin:/usr/bin";
  for (;;) {
    const auto colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      if (candidate.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
        candidate = std::string(cwd) + "/" + candidate;
      }
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

Result<SubprocessOutput> run_subprocess(const SubprocessOptions& options) {
  if (has_nul(options.program)) return fail(kNulInDataText);
  for (const std::string& argument : options.arguments)
    if (has_nul(argument)) return fail(kNulInDataText);
  if (options.environment)
    for (const std::string& entry : *options.environment)
      if (has_nul(entry)) return fail(kNulInDataText);
  if (options.working_dir && has_nul(*options.working_dir)) return fail(kNulInDataText);
  if (options.argument_zero && has_nul(*options.argument_zero)) return fail(kNulInDataText);

  std::string executable = options.program;
  if (options.lookup == ProgramLookup::SearchPath &&
      options.program.find('/') == std::string::npos) {
    std::optional<std::string> found = find_on_search_path(options.program);
    if (!found) return fail(os_error_text(ENOENT));
    executable = std::move(*found);
  }

  std::vector<char*> argv;
  argv.reserve(options.arguments.size() + 2);
  argv.push_back(const_cast<char*>(options.argument_zero ? options.argument_zero->c_str()
                                                         : options.program.c_str()));
  for (const std::string& argument : options.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    for (const std::string& entry : *options.environment)
      envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  Pipe out_pipe, err_pipe;
  if (Status s = open_pipe(out_pipe); !s) return fail(s.error());
  if (!options.discard_error_output) {
    if (Status s = open_pipe(err_pipe); !s) return fail(s.error());
  }
  // Room for the child to run ahead while the caller works through what it has read (a
  // failure keeps the default).
  if (options.on_output) (void)::fcntl(out_pipe.read_end.get(), F_SETPIPE_SZ, 1 << 20);

  SpawnFileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe.write_end.get(), STDOUT_FILENO);
  if (options.discard_error_output)
    ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  else
    ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe.write_end.get(), STDERR_FILENO);
  // Descriptors of other components (ptys, sockets, watches) must not leak into the child:
  // a shell holding a terminal's pty open would keep that session from ever ending.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (options.working_dir)
    ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str());

  // The process ignores SIGPIPE for itself; its children get the ordinary defaults, as they
  // would from a terminal.
  SpawnAttributes attr;
  sigset_t empty_mask, all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  ::posix_spawnattr_setsigmask(attr.get(), &empty_mask);
  ::posix_spawnattr_setsigdefault(attr.get(), &all_signals);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int spawn_error =
      ::posix_spawn(&pid, executable.c_str(), actions.get(), attr.get(), argv.data(), env);
  if (spawn_error != 0) return fail(os_error_text(spawn_error));

  // Our copies of the write ends must go, or the reads below never see end of file.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  SubprocessOutput output;
  const Sink collect_output = [&output](std::string_view bytes) {
    output.standard_output.append(bytes);
  };
  const Sink collect_error = [&output](std::string_view bytes) {
    output.standard_error.append(bytes);
  };
  drain(out_pipe.read_end.get(), options.on_output ? options.on_output : collect_output,
        err_pipe.read_end.get(), collect_error);
  // Closed before the wait, so a child still writing gets EPIPE rather than blocking us.
  out_pipe.read_end.reset();
  err_pipe.read_end.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  output.wait_status = status;
  return output;
}

}  // namespace brindlex
