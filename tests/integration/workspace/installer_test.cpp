// Installer runs through the real login shell of this machine (bash; there is no zsh here).
#include "workspace/installer.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "command_harness.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "temp_home.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

// Every run gets a home folder of its own, so nothing lands in the real user's home.
class InstallerRun : public ::testing::Test {
 protected:
  Json run(const std::string& command, const char* name = "installer_check_command") {
    const CommandReply reply = harness_.call(name, Json{{"command", command}});
    EXPECT_TRUE(reply.ok) << reply.text;
    last_text_ = reply.text;
    return Json::parse(reply.text);
  }

  testing::CommandHarness harness_;
  testing::TempHome home_;
  testing::ScopedEnv no_workspace_{"BRINDLEX_WORKSPACE_DIR", nullptr};
  std::string last_text_;
};

TEST_F(InstallerRun, OutputsExitCodesAndSignals) {
  struct Row {
    std::string command;
    bool success;
    Json exit_code;
    std::string output, error;
  } rows[] = {
      {R"(printf '\n\n  hello\n\nworld  \n\n')", true, 0, "hello\n\nworld", ""},
      {"echo '  no such tool  ' >&2; exit 3", false, 3, "", "no such tool"},
      {"echo before; kill -KILL $$", false, nullptr, "before", ""},
      {"", true, 0, "", ""},
      // Standard input is the null device: a reader sees end of input at once.
      {"cat; echo done", true, 0, "done", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const Json result = run(row.command);
    EXPECT_EQ(result["success"], row.success);
    EXPECT_EQ(result["installed"], row.success);
    EXPECT_EQ(result["exit_code"], row.exit_code);
    EXPECT_EQ(result["output"], row.output);
    EXPECT_EQ(result["error"], row.error);
    EXPECT_TRUE(result["duration_ms"].is_number_unsigned());
    // All six keys, in declaration order, null included.
    EXPECT_EQ(last_text_.find("{\"success\":"), 0u);
    EXPECT_NE(last_text_.find("\"error\":\"" + row.error + "\",\"exit_code\":"), std::string::npos);
  }
}

TEST_F(InstallerRun, BothCommandNamesRunTheSameScript) {
  const std::string command = "echo \"$0|$PATH|$NVM_DIR\"";
  const Json check = run(command, "installer_check_command");
  const Json install = run(command, "installer_run_install");
  EXPECT_EQ(check["output"], install["output"]);
  const std::string home = home_.home().string();
  const std::string output = check["output"];
  EXPECT_EQ(output.rfind("/bin/bash|" + home + "/.local/bin:" + home + "/.cargo/bin:", 0), 0u)
      << output;
  EXPECT_TRUE(output.ends_with("|" + home + "/.nvm")) << output;
}

TEST_F(InstallerRun, ReadsZshrcAndNvmQuietly) {
  std::ofstream(home_.home() / ".zshrc") << "echo zshrc-noise; echo zshrc-err >&2\n"
                                            "export FROM_ZSHRC=yes\n";
  fs::create_directories(home_.home() / ".nvm");
  std::ofstream(home_.home() / ".nvm" / "nvm.sh") << "echo nvm-noise; export FROM_NVM=yes\n";
  const Json result = run("echo \"$FROM_ZSHRC $FROM_NVM\"");
  EXPECT_EQ(result["output"], "yes yes");
  EXPECT_EQ(result["error"], "");

  // A broken rc file stops nothing.
  std::ofstream(home_.home() / ".zshrc") << "no-such-program-here\nfalse\n";
  std::ofstream(home_.home() / ".nvm" / "nvm.sh") << "return 4\n";
  EXPECT_EQ(run("echo still")["output"], "still");
}

TEST_F(InstallerRun, RunsInTheProcessFolderAndCreatesTheWorkspace) {
  const Json result = run("pwd");
  EXPECT_EQ(fs::path(result["output"].get<std::string>()), fs::current_path());
  EXPECT_TRUE(fs::is_directory(home_.home() / ".brindlex" / "workspace"));
}

// The working-folder rule for a program started from "/": the command's own runs use the
// process's folder, so this drives the same shell command with "/" as its folder.
TEST_F(InstallerRun, FromRootTheWorkspaceFolderRuleApplies) {
  testing::TempDir chosen;
  const std::string home = home_.home().string();
  const std::string workspace = home + "/.brindlex/workspace";
  struct Row {
    std::optional<std::string> workspace_dir;
    std::string cwd;
    std::string expected;
  } rows[] = {
      {chosen.path().string(), "/", chosen.path().string()},
      {std::nullopt, "/", workspace},
      {"", "/", workspace},
      {chosen.path().string() + "/missing", "/", workspace},
      {chosen.path().string(), home, home},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.workspace_dir.value_or("(unset)") + " from " + row.cwd);
    fs::remove_all(home_.home() / ".brindlex");
    const LoginShellCommand shell = build_login_shell_command("pwd");
    SubprocessOptions options{shell.program, shell.arguments};
    options.working_dir = row.cwd;
    options.environment = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"};
    if (row.workspace_dir)
      options.environment->push_back("BRINDLEX_WORKSPACE_DIR=" + *row.workspace_dir);
    const Result<SubprocessOutput> out = run_subprocess(options);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->wait_status, 0);
    EXPECT_EQ(out->standard_output, row.expected + "\n");
    EXPECT_TRUE(fs::is_directory(workspace));
  }
}

TEST_F(InstallerRun, LargeOutputOnBothStreamsDoesNotStall) {
  // Far beyond a pipe's 64 KiB on each stream, interleaved.
  const Json result =
      run("i=0; while [ $i -lt 2000 ]; do printf '%0100d\\n' $i; printf '%0100d\\n' $i >&2; "
          "i=$((i+1)); done; echo end");
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["output"].get<std::string>().size(), 2000u * 101 + 3);
  EXPECT_EQ(result["error"].get<std::string>().size(), 2000u * 101 - 1);
}

TEST_F(InstallerRun, ShellThatCannotStartIsAnErrorText) {
  const Result<SubprocessOutput> missing =
      run_install_command_blocking({(home_.home() / "no-shell").string(), {"-l", "-c", "true"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // A NUL cannot reach the system; the command is refused rather than cut short.
  const CommandReply reply =
      harness_.call("installer_check_command", Json{{"command", std::string("echo a\0b", 8)}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "nul byte found in provided data");
}

TEST_F(InstallerRun, DiagnosticsDescribeThisMachine) {
  const CommandReply reply = harness_.call("installer_get_diagnostics", std::string("{}"));
  ASSERT_TRUE(reply.ok);
  const Json d = Json::parse(reply.text);
  utsname machine{};
  ASSERT_EQ(::uname(&machine), 0);
  EXPECT_EQ(d["arch"], machine.machine);
  EXPECT_EQ(d["platform"], "linux");
  EXPECT_EQ(d["homeDir"], home_.home().string());
  EXPECT_EQ(d.size(), 7u);
  EXPECT_TRUE(std::regex_match(
      d["timestamp"].get<std::string>(),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")));
}

}  // namespace
}  // namespace brindlex
