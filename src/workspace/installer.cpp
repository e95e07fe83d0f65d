#include "workspace/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/environment.h"
#include "base/file_system.h"
#include "base/io.h"
#include "base/runtime.h"
#include "base/text.h"

namespace brindlex {
namespace {

// Run before the page's command, joined by single blanks. Each piece ends so that the script
// goes on when it fails: a broken rc file or a missing nvm must not stop an install.
constexpr std::string_view kScriptPieces[] = {
    R"piece([ -f "$HOME/.zshrc" ] && . "$HOME/.zshrc" >/dev/null 2>&1 </dev/null || true;)piece",
    R"piece(export PATH="$HOME/.local/bin:$HOME/.cargo/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:$HOME/Library/pnpm:$HOME/.local/share/pnpm:$HOME/.bun/bin:$PATH";)piece",
    R"piece(export NVM_DIR="$HOME/.nvm"; [ -s "$NVM_DIR/nvm.sh" ] && \. "$NVM_DIR/nvm.sh" >/dev/null 2>&1 || true;)piece",
    R"piece(mkdir -p "$HOME/.brindlex/workspace" && if [ "$(pwd)" = "/" ]; then if [ -n "$BRINDLEX_WORKSPACE_DIR" ] && [ -d "$BRINDLEX_WORKSPACE_DIR" ]; then cd "$BRINDLEX_WORKSPACE_DIR"; else cd "$HOME/.brindlex/workspace"; fi; fi || true;)piece",
};

std::string trimmed_text(std::string_view bytes) {
  return std::string(trim_unicode(to_text_lossy(bytes)));
}

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
#error "diagnostics report x86_64 or aarch64 only"
#endif

CommandOutcome run_login_shell(CommandContext& ctx, ArgReader& args) {
  auto command = args.required<std::string>("command");
  (void)args.optional<std::string>("targetOs");
  if (args.failed()) return args.outcome();

  const auto start = std::chrono::steady_clock::now();
  LoginShellCommand shell = build_login_shell_command(command);
  // The shell may run for minutes: it waits on the blocking pool, never on a worker.
  auto reply = std::make_shared<ReplyFn>(std::move(ctx.reply));
  ctx.runtime.spawn_blocking(
      [reply, shell = std::move(shell), start] {
        Result<SubprocessOutput> run = run_install_command_blocking(shell);
        if (!run) {
          (*reply)(CommandReply::failure(run.error()));
          return;
        }
        (*reply)(CommandReply::success(
            command_result_json(*run, std::chrono::steady_clock::now() - start)));
      },
      [reply](std::string error) { (*reply)(CommandReply::failure(std::move(error))); });
  return CommandOutcome::deferred();
}

}  // namespace

LoginShellCommand build_login_shell_command(std::string_view command) {
  return build_login_shell_command(command, kInstallerShellCandidates);
}

LoginShellCommand build_login_shell_command(std::string_view command,
                                            std::span<const std::string_view> candidates) {
  LoginShellCommand shell;
  shell.program = std::string(kFallbackShell);
  for (std::string_view candidate : candidates) {
    if (path_exists(std::string(candidate))) {
      shell.program = std::string(candidate);
      break;
    }
  }
  std::string script;
  for (std::string_view piece : kScriptPieces) {
    script += piece;
    script += ' ';
  }
  script += command;
  shell.arguments = {"-l", "-c", std::move(script)};
  return shell;
}

Result<SubprocessOutput> run_install_command_blocking(const LoginShellCommand& shell) {
  SubprocessOptions options;
  options.program = shell.program;
  options.arguments = shell.arguments;
  return run_subprocess(options);
}

std::string command_result_json(const SubprocessOutput& run, std::chrono::nanoseconds elapsed) {
  const bool success = run.wait_status == 0;
  OrderedJson result;
  result["success"] = success;
  result["installed"] = success;
  result["output"] = trimmed_text(run.standard_output);
  result["error"] = trimmed_text(run.standard_error);
  if (WIFEXITED(run.wait_status))
    result["exit_code"] = static_cast<std::int32_t>(WEXITSTATUS(run.wait_status));
  else
    result["exit_code"] = nullptr;
  result["duration_ms"] = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return to_json_text(result);
}

bool append_install_log_line(const std::string& path, std::string_view line) {
  // The log lives in the shared /tmp, where anyone may have put something under its name
  // first. O_NOFOLLOW: not through a link to a file of ours. O_NONBLOCK: a FIFO with no reader
  // fails at once, and one with a reader never holds a worker. Only the user's own regular
  // file is written, so another user's file neither collects nor shows what is logged.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return false;
  struct stat st {};
  const bool own_file =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
  if (!own_file) {
    ::close(fd);
    return false;
  }
  // A log that an earlier version left readable by others is closed to them too.
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
  // A failed write still counts as logged.
  if (write_all(fd, line)) (void)write_all(fd, "\n");
  ::close(fd);
  return true;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto nanos = time_point_cast<nanoseconds>(time);
  const auto day_start = floor<days>(nanos);
  const year_month_day date{day_start};
  const hh_mm_ss<nanoseconds> clock_time{nanos - day_start};
  const auto fraction = clock_time.subseconds().count();

  char text[64];
  int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock_time.hours().count()), static_cast<int>(clock_time.minutes().count()),
      static_cast<int>(clock_time.seconds().count()));
  std::string out(text, static_cast<std::size_t>(length));
  if (fraction != 0) {
    if (fraction % 1000000 == 0)
      length =
          std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>(fraction / 1000000));
    else if (fraction % 1000 == 0)
      length = std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction / 1000));
    else
      length = std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(fraction));
    out.append(text, static_cast<std::size_t>(length));
  }
  out += "+00:00";
  return out;
}

Json build_diagnostics(const EnvironmentLookup& environment,
                       std::chrono::system_clock::time_point now) {
  std::optional<std::string> home = environment("HOME");
  if (!home) home = environment("USERPROFILE");
  Json diagnostics = Json::object();
  diagnostics["arch"] = kArch;
  diagnostics["hasLinux"] = false;
  diagnostics["homeDir"] = home.value_or("");
  diagnostics["pathEnv"] = environment("PATH").value_or("");
  diagnostics["platform"] = "linux";
  diagnostics["shell"] = environment("SHELL").value_or("/bin/bash");
  diagnostics["timestamp"] = format_rfc3339_utc(now);
  return diagnostics;
}

CommandOutcome installer_check_command(CommandContext& ctx, ArgReader& args) {
  return run_login_shell(ctx, args);
}

CommandOutcome installer_run_install(CommandContext& ctx, ArgReader& args) {
  return run_login_shell(ctx, args);
}

CommandOutcome installer_write_log(CommandContext&, ArgReader& args) {
  const auto line = args.required<std::string>("line");
  if (args.failed()) return args.outcome();
  return CommandOutcome::success(Json(append_install_log_line(kInstallLogPath, line)));
}

CommandOutcome installer_get_diagnostics(CommandContext&, ArgReader& args) {
  (void)args.optional<std::string>("targetOs");
  if (args.failed()) return args.outcome();
  return CommandOutcome::success(
      build_diagnostics(process_environment_variable, std::chrono::system_clock::now()));
}

}  // namespace brindlex
