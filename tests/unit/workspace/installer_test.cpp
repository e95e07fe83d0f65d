#include "workspace/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "base/environment.h"
#include "command_harness.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(LoginShellCommand, ScriptIsTheFourPiecesThenTheCommand) {
  const LoginShellCommand shell = build_login_shell_command("brew --version");
  ASSERT_EQ(shell.arguments.size(), 3u);
  EXPECT_EQ(shell.arguments[0], "-l");
  EXPECT_EQ(shell.arguments[1], "-c");
  EXPECT_EQ(
      shell.arguments[2],
      "[ -f \"$HOME/.zshrc\" ] && . \"$HOME/.zshrc\" >/dev/null 2>&1 </dev/null || true; "
      "export "
      "PATH=\"$HOME/.local/bin:$HOME/.cargo/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/"
      "bin:$HOME/Library/pnpm:$HOME/.local/share/pnpm:$HOME/.bun/bin:$PATH\"; "
      "export NVM_DIR=\"$HOME/.nvm\"; [ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\" "
      ">/dev/null 2>&1 || true; "
      "mkdir -p \"$HOME/.brindlex/workspace\" && if [ \"$(pwd)\" = \"/\" ]; then if [ -n "
      "\"$BRINDLEX_WORKSPACE_DIR\" ] && [ -d \"$BRINDLEX_WORKSPACE_DIR\" ]; then cd "
      "\"$BRINDLEX_WORKSPACE_DIR\"; else cd \"$HOME/.brindlex/workspace\"; fi; fi || true; "
      "brew --version");

  // An empty command still gets its separating blank; the text is never altered.
  EXPECT_TRUE(build_login_shell_command("").arguments[2].ends_with("fi; fi || true; "));
  EXPECT_TRUE(build_login_shell_command("  a\nb  ").arguments[2].ends_with("|| true;   a\nb  "));
}

TEST(LoginShellCommand, FirstExistingCandidateFollowingLinks) {
  testing::TempDir dir;
  const std::string real = (dir.path() / "realsh").string();
  std::ofstream(real) << "";
  const std::string link = (dir.path() / "linksh").string();
  const std::string dangling = (dir.path() / "dangling").string();
  const std::string missing = (dir.path() / "missing").string();
  fs::create_symlink(real, link);
  fs::create_symlink(dir.path() / "nowhere", dangling);

  struct Row {
    std::vector<std::string_view> candidates;
    std::string expected;
  } rows[] = {
      {{missing, real, link}, real},
      {{dangling, link, real}, link},
      {{missing, dangling}, "/bin/sh"},
      {{}, "/bin/sh"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(build_login_shell_command("x", row.candidates).program, row.expected);

  // This machine has no zsh: bash is chosen.
  if (!fs::exists("/bin/zsh")) {
    EXPECT_EQ(build_login_shell_command("x").program, "/bin/bash");
  }
}

TEST(CommandResultJson, FromWaitStatusAndOutputs) {
  struct Row {
    int wait_status;
    std::string out, err;
    nanoseconds elapsed;
    std::string expected;
  } rows[] = {
      {0, "\n\n  hello\nworld \n\n", "", 1999999999ns,
       R"({"success":true,"installed":true,"output":"hello\nworld","error":"","exit_code":0,"duration_ms":1999})"},
      {3 << 8, "", "  failed: no such tool\n", 0ns,
       R"({"success":false,"installed":false,"output":"","error":"failed: no such tool","exit_code":3,"duration_ms":0})"},
      {255 << 8, "", "", 1000000ns,
       R"({"success":false,"installed":false,"output":"","error":"","exit_code":255,"duration_ms":1})"},
      // Ended by SIGKILL: no exit code, but the key is there.
      {SIGKILL, "partial", "", 999999ns,
       R"({"success":false,"installed":false,"output":"partial","error":"","exit_code":null,"duration_ms":0})"},
      // Invalid UTF-8 is replaced; Unicode white space (U+3000) is trimmed as well.
      {0,
       "\xE3\x80\x80"
       "a\xFF"
       "b\xE3\x80\x80",
       "\xC0", 0ns,
       "{\"success\":true,\"installed\":true,\"output\":\"a\xEF\xBF\xBD"
       "b\",\"error\":\""
       "\xEF\xBF\xBD\",\"exit_code\":0,\"duration_ms\":0}"},
  };
  for (const Row& row : rows) {
    SubprocessOutput run{row.wait_status, row.out, row.err};
    EXPECT_EQ(command_result_json(run, row.elapsed), row.expected);
  }
}

TEST(Rfc3339, FractionIsOmittedOrThreeSixOrNineDigits) {
  const sys_seconds base = sys_days{2026y / December / 15} + 8h + 22min + 8s;
  struct Row {
    system_clock::time_point time;
    const char* expected;
  } rows[] = {
      {base, "2026-12-15T08:22:08+00:00"},
      {base + 500ms, "2026-12-15T08:22:08.500+00:00"},
      {base + 1ms, "2026-12-15T08:22:08.001+00:00"},
      {base + 1500us, "2026-12-15T08:22:08.001500+00:00"},
      {base + 1us, "2026-12-15T08:22:08.000001+00:00"},
      {base + 123456789ns, "2026-12-15T08:22:08.123456789+00:00"},
      {base + 100ns, "2026-12-15T08:22:08.000000100+00:00"},
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms,
       "2024-02-29T23:59:59.999+00:00"},
  };
  for (const Row& row : rows) EXPECT_EQ(format_rfc3339_utc(row.time), row.expected);
}

TEST(Diagnostics, EnvironmentDefaultsAndSortedKeys) {
  using Env = std::map<std::string, std::string>;
  struct Row {
    Env env;
    std::string home, path, shell;
  } rows[] = {
      {{{"HOME", "/home/u"}, {"PATH", "/usr/bin"}, {"SHELL", "/bin/zsh"}, {"USERPROFILE", "C:"}},
       "/home/u",
       "/usr/bin",
       "/bin/zsh"},
      {{}, "", "", "/bin/bash"},
      {{{"USERPROFILE", "C:\\Users\\u"}}, "C:\\Users\\u", "", "/bin/bash"},
      // Set but empty is a value, not a missing variable.
      {{{"HOME", ""}, {"USERPROFILE", "C:"}, {"SHELL", ""}}, "", "", ""},
  };
  const sys_seconds now = sys_days{2026y / January / 2} + 3h;
  for (const Row& row : rows) {
    const auto lookup = [&row](const char* name) -> std::optional<std::string> {
      const auto it = row.env.find(name);
      if (it == row.env.end()) return std::nullopt;
      return it->second;
    };
    const Json d = build_diagnostics(lookup, now);
    EXPECT_EQ(d["homeDir"], row.home);
    EXPECT_EQ(d["pathEnv"], row.path);
    EXPECT_EQ(d["shell"], row.shell);
    EXPECT_EQ(d["timestamp"], "2026-01-02T03:00:00+00:00");
    EXPECT_EQ(d["platform"], "linux");
    EXPECT_EQ(d["hasLinux"], false);
  }
  const std::string text =
      to_json_text(build_diagnostics([](const char*) { return std::nullopt; }, now));
  EXPECT_EQ(text.find("{\"arch\":"), 0u);
  EXPECT_LT(text.find("\"arch\""), text.find("\"hasLinux\""));
  EXPECT_LT(text.find("\"hasLinux\""), text.find("\"homeDir\""));
  EXPECT_LT(text.find("\"homeDir\""), text.find("\"pathEnv\""));
  EXPECT_LT(text.find("\"pathEnv\""), text.find("\"platform\""));
  EXPECT_LT(text.find("\"platform\""), text.find("\"shell\""));
  EXPECT_LT(text.find("\"shell\""), text.find("\"timestamp\""));
}

TEST(Diagnostics, InvalidUtf8VariableCountsAsMissing) {
  ::setenv("BRINDLEX_TEST_BAD_VALUE", "a\xFF", 1);
  ::setenv("BRINDLEX_TEST_GOOD_VALUE", "", 1);
  EXPECT_EQ(process_environment_variable("BRINDLEX_TEST_BAD_VALUE"), std::nullopt);
  EXPECT_EQ(process_environment_variable("BRINDLEX_TEST_GOOD_VALUE"), std::string());
  EXPECT_EQ(process_environment_variable("BRINDLEX_TEST_UNSET_VALUE"), std::nullopt);
  ::unsetenv("BRINDLEX_TEST_BAD_VALUE");
  ::unsetenv("BRINDLEX_TEST_GOOD_VALUE");
}

TEST(InstallLog, AppendsLineUnchangedPlusOneLineFeed) {
  testing::TempDir dir;
  const std::string log = (dir.path() / "install.log").string();
  // Even under a umask that lets everything through, a new log is the user's alone.
  const mode_t mask = ::umask(0);
  EXPECT_TRUE(append_install_log_line(log, "first"));
  ::umask(mask);
  EXPECT_TRUE(append_install_log_line(log, "two\nlines\r\n"));
  EXPECT_TRUE(append_install_log_line(log, ""));
  EXPECT_EQ(testing::read_file_bytes(log), "first\ntwo\nlines\r\n\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A log of ours that an earlier version left readable by others is closed to them.
  ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
  EXPECT_TRUE(append_install_log_line(log, "again"));
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What another user may have put at the log's name in the shared /tmp: each is refused at
// once and nothing reaches it or what it leads to.
TEST(InstallLog, AnythingButTheUsersOwnRegularFileGivesFalseAtOnce) {
  testing::TempDir dir;
  const fs::path precious = dir.path() / "precious";
  std::ofstream(precious) << "keep";
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool needs_root;
  } rows[] = {
      {"folder", [](const fs::path& at) { fs::create_directory(at); }, false},
      {"symlink", [&](const fs::path& at) { fs::create_symlink(precious, at); }, false},
      {"hard link", [&](const fs::path& at) { fs::create_hard_link(precious, at); }, false},
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, false},
      {"missing folder", [](const fs::path&) {}, false},
      {"another user's file",
       [](const fs::path& at) {
         std::ofstream(at) << "theirs";
         ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);  // nobody
       },
       true},
  };
  for (const Row& row : rows) {
    if (row.needs_root && ::geteuid() != 0) {
      std::cerr << "skipped without root: " << row.name << "\n";
      continue;
    }
    const fs::path at = std::string(row.name) == "missing folder"
                            ? dir.path() / "no" / "such.log"
                            : dir.path() / (std::string(row.name) + ".log");
    row.plant(at);
    // A call that waited on the file would never come back: the test fails instead of hanging.
    auto call = std::async(std::launch::async,
                           [&] { return append_install_log_line(at.string(), "secret line"); });
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready) << row.name;
    EXPECT_FALSE(call.get()) << row.name;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(at, ec)) && row.needs_root) {
      EXPECT_EQ(testing::read_file_bytes(at.string()), "theirs") << row.name;
    }
  }
  EXPECT_EQ(testing::read_file_bytes(precious.string()), "keep");

  // A FIFO that someone reads: opened, refused, and the reader gets nothing.
  const fs::path fifo = dir.path() / "fifo.log";
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto call = std::async(std::launch::async,
                         [&] { return append_install_log_line(fifo.string(), "secret line"); });
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(call.get());
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

// The one test that writes the real log: it puts the file back as it found it.
TEST(InstallLog, WriteLogCommandAppendsToTheFixedPath) {
  const fs::path log = kInstallLogPath;
  std::error_code ec;
  const bool existed = fs::exists(log, ec);
  struct stat st {};
  if (existed && (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                  st.st_uid != ::geteuid() || st.st_nlink != 1)) {
    GTEST_SKIP() << "something else is at " << log;
  }
  const auto old_size = existed ? fs::file_size(log) : 0;
  const fs::perms old_perms = existed ? fs::status(log).permissions() : fs::perms::none;

  std::random_device random;
  const std::string line = "checking node\ninstalled " + std::to_string(random());
  testing::CommandHarness harness;
  const CommandReply reply = harness.call("installer_write_log", Json{{"line", line}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "true");
  EXPECT_NE(testing::read_file_bytes(log.string()).find(line + "\n"), std::string::npos);

  if (existed) {
    fs::resize_file(log, old_size, ec);
    fs::permissions(log, old_perms, ec);
  } else
    fs::remove(log, ec);
}

TEST(InstallerCommands, ArgumentErrorsComeFromTheFrame) {
  testing::CommandHarness harness;
  CommandReply reply = harness.call("installer_check_command", std::string("{}"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text,
            "invalid args `command` for command `installer_check_command`: command "
            "installer_check_command missing required key command");
  reply = harness.call("installer_run_install", std::string(R"({"command":"true","targetOs":7})"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text,
            "invalid args `targetOs` for command `installer_run_install`: invalid type: "
            "integer `7`, expected a string");
  reply = harness.call("installer_write_log", std::string(R"({"line":null})"));
  EXPECT_FALSE(reply.ok);
  reply =
      harness.call("installer_get_diagnostics", std::string(R"({"targetOs":"macos","other":1})"));
  EXPECT_TRUE(reply.ok);
}

}  // namespace
}  // namespace brindlex
