#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/subprocess.h"
#include "shell/command.h"

namespace brindlex {

// The tool installer: runs the page's check and install command lines through a login shell
// with a prepared environment, appends to the install log and reports machine facts.
// Nothing survives a call.

// Shells tried in order for a run; "/bin/sh" when none of them exists.
inline constexpr std::string_view kInstallerShellCandidates[] = {"/bin/zsh", "/bin/bash",
                                                                 "/usr/bin/bash"};
inline constexpr std::string_view kFallbackShell = "/bin/sh";

inline constexpr const char* kInstallLogPath = "/tmp/brindlex-install.log";

struct LoginShellCommand {
  std::string program;
  std::vector<std::string> arguments;  // "-l", "-c", the script
};

// The first candidate that exists (symbolic links followed), else "/bin/sh" unchecked, with
// the arguments "-l", "-c" and the preparation script followed by the command text as given.
LoginShellCommand build_login_shell_command(std::string_view command);
LoginShellCommand build_login_shell_command(std::string_view command,
                                            std::span<const std::string_view> candidates);

// Runs the shell to its end on the calling thread (a blocking-pool thread): standard input
// from the null device, both outputs captured, the process's own environment and working
// folder. The start error's text when the shell cannot be started.
Result<SubprocessOutput> run_install_command_blocking(const LoginShellCommand& shell);

// The CommandResult of a finished run: success, installed, output, error, exit_code (null
// after a signal), duration_ms (whole milliseconds of elapsed).
std::string command_result_json(const SubprocessOutput& run, std::chrono::nanoseconds elapsed);

// Appends line and a line feed to the file at path (created 0600 when missing); false at once
// when it cannot be opened or is not a regular file of the user's own with one name (a link,
// a FIFO, a folder, another user's file), and nothing is written then. Write errors are
// ignored.
bool append_install_log_line(const std::string& path, std::string_view line);

// "YYYY-MM-DDTHH:MM:SS" in UTC, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" when the sub-second
// part is not zero (the shortest of the three that holds it exactly), then "+00:00".
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// An environment variable's value; nothing when it is unset or not valid UTF-8.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The diagnostics object (keys sorted): arch, hasLinux, homeDir, pathEnv, platform, shell,
// timestamp.
Json build_diagnostics(const EnvironmentLookup& environment,
                       std::chrono::system_clock::time_point now);

// The installer commands.

// {command: string, targetOs?: string (unused)} -> command_result_json's object of the login
// shell's run, a failing command too. Errors: ArgReader's; run_subprocess's start error;
// the blocking pool's "cannot start a thread for this call: {...}".
CommandOutcome installer_check_command(CommandContext& ctx, ArgReader& args);
// The same contract as installer_check_command: {command, targetOs?} -> the run's object.
CommandOutcome installer_run_install(CommandContext& ctx, ArgReader& args);
// {line: string} -> true once appended to kInstallLogPath (a failed write still counts), false
// when the log cannot be opened. Errors: ArgReader's only.
CommandOutcome installer_write_log(CommandContext& ctx, ArgReader& args);
// {targetOs?: string (unused)} -> build_diagnostics' object {arch, hasLinux, homeDir, pathEnv,
// platform, shell, timestamp}. Errors: ArgReader's only.
CommandOutcome installer_get_diagnostics(CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
