#include "workspace/terminal.h"
#include "scoped_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/runtime.h"
#include "command_harness.h"
#include "fake_pty.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::FakePtySystem;

using testing::ScopedEnv;

using testing::TempDir;

// A folder below dir, made first.
std::string folder(const TempDir& dir, const std::string& name) {
  fs::create_directories(dir.path() / name);
  return dir.at(name);
}

TEST(ShellSearchPath, ExtraFoldersGoInFrontWhenTheyExistAndAreNotNamed) {
  TempDir dirs;
  // Stand-ins for the three extra folders, in their order of examination.
  const std::string bin = folder(dirs, "homebrew-bin");
  const std::string sbin = folder(dirs, "homebrew-sbin");
  const std::string local = folder(dirs, "local-bin");
  const std::string no_bin = dirs.at("no-homebrew-bin");
  const std::string no_sbin = dirs.at("no-homebrew-sbin");
  const std::string no_local = dirs.at("no-local-bin");

  struct Case {
    std::string path;
    std::vector<std::string> extra;
    std::optional<std::string> expected;  // nothing: PATH passed on as it was
  };
  const Case cases[] = {
      {"/usr/bin:/bin", {bin, no_sbin, no_local}, bin + ":/usr/bin:/bin"},
      {"/usr/bin::/bin:" + local, {bin, no_sbin, local}, bin + ":/usr/bin:/bin:" + local},
      {"/usr/bin::/bin", {no_bin, no_sbin, no_local}, std::nullopt},
      {"", {bin, sbin, local}, local + ":" + sbin + ":" + bin},
      // Compared byte for byte: a trailing slash names another piece.
      {local + "/", {no_bin, no_sbin, local}, local + ":" + local + "/"},
      {bin + ":" + sbin + ":" + local, {bin, sbin, local}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string_view> extra(c.extra.begin(), c.extra.end());
    EXPECT_EQ(shell_search_path(c.path, extra), c.expected);
  }
}

TEST(ShellSearchPath, RealFoldersAreTheFixedOnes) {
  EXPECT_EQ(EXTRA_PATH_DIRS[0], "/opt/homebrew/bin");
  EXPECT_EQ(EXTRA_PATH_DIRS[1], "/opt/homebrew/sbin");
  EXPECT_EQ(EXTRA_PATH_DIRS[2], "/usr/local/bin");
}

TEST(ChooseShellProgram, TakesShellUnchangedElseTheFirstShellThatExists) {
  {
    ScopedEnv shell("SHELL", "");
    EXPECT_EQ(choose_shell_program(), "");
  }
  {
    ScopedEnv shell("SHELL", "/usr/bin/fish");
    EXPECT_EQ(choose_shell_program(), "/usr/bin/fish");
  }
  const std::string fallback = fs::exists("/bin/zsh")    ? "/bin/zsh"
                               : fs::exists("/bin/bash") ? "/bin/bash"
                                                         : "/bin/sh";
  {
    ScopedEnv shell("SHELL", std::nullopt);
    EXPECT_EQ(choose_shell_program(), fallback);
  }
  {
    ScopedEnv shell("SHELL",
                    "/bin/\xFF"
                    "bad");  // not UTF-8: counts as unset
    EXPECT_EQ(choose_shell_program(), fallback);
  }
}

TEST(ChooseWorkingFolder, TrimmedExistingPathElseHomeElseProfileElseDot) {
  TempDir dirs;
  const std::string file = (dirs.path() / "notes.txt").string();
  std::ofstream(file) << "x";
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv profile("USERPROFILE", std::nullopt);

  struct Case {
    std::optional<std::string> cwd;
    std::string expected;
  };
  const Case cases[] = {
      {"  /tmp \t", "/tmp"},
      {"\xE2\x80\x83/tmp\xC2\xA0", "/tmp"},  // Unicode white space, too
      {"   ", "/home/tester"},
      {"/no/such/folder", "/home/tester"},
      {std::nullopt, "/home/tester"},
      {file, file},  // an existing file is passed on; the shell starts at home
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd.value_or("(none)"));
    EXPECT_EQ(choose_working_folder(c.cwd), c.expected);
  }
  {
    ScopedEnv empty_home("HOME", "");
    EXPECT_EQ(choose_working_folder(std::nullopt), "");
  }
  {
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv win("USERPROFILE", "/profile");
    EXPECT_EQ(choose_working_folder(std::nullopt), "/profile");
  }
  {
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(choose_working_folder(std::nullopt), ".");
  }
}

TEST(DescribeShellCommand, LoginShellWithColourTerminalAndUntouchedEnvironment) {
  ScopedEnv shell("SHELL", "/bin/sh");
  ScopedEnv term("TERM", "dumb");
  ScopedEnv colour("COLORTERM", "no");
  ScopedEnv path("PATH", "/usr/bin::/bin");
  ScopedEnv odd("BRINDLEX_TEST_BYTES", "\xFF\xFE");
  const std::vector<std::string_view> none = {"/no/such/extra/folder"};
  const PtyCommand command = describe_shell_command(std::nullopt, none);
  EXPECT_EQ(command.program, "/bin/sh");
  EXPECT_EQ(command.args, std::vector<std::string>{"-l"});
  EXPECT_EQ(command.env.at("TERM"), "xterm-256color");
  EXPECT_EQ(command.env.at("COLORTERM"), "truecolor");
  EXPECT_EQ(command.env.at("PATH"), "/usr/bin::/bin");
  EXPECT_EQ(command.env.at("BRINDLEX_TEST_BYTES"), "\xFF\xFE");
}

// Commands against sessions on a fake terminal system, which the state hands to new sessions.
class FakeSessionTest : public ::testing::Test {
 protected:
  CommandReply create(const std::shared_ptr<FakePtySystem>& system,
                      const std::string& label = "main") {
    harness.states->terminal.pty_system = system;
    return harness.call("terminal_create_session", "{}", label);
  }
  TerminalSessions& sessions() { return *harness.states->terminal.sessions; }
  void TearDown() override { kill_all_sessions(harness.states->terminal); }

  CommandHarness harness;
};

TEST_F(FakeSessionTest, CreationFailuresReplyWithTheirMessageAndRegisterNothing) {
  ScopedEnv shell("SHELL", "/bin/sh");
  struct Case {
    const char* name;
    void (*configure)(FakePtySystem&);
    std::string message;
    bool consumes_number;
    bool shell_ended;
  };
  const Case cases[] = {
      {"open", [](FakePtySystem& s) { s.open_error = "no ptys"; }, "Failed to open PTY: no ptys",
       false, false},
      {"spawn", [](FakePtySystem& s) { s.spawn_error = "exec"; }, "Failed to spawn shell: exec",
       false, false},
      {"reader", [](FakePtySystem& s) { s.reader_error = "dup"; },
       "Failed to clone PTY reader: dup", true, true},
      {"writer", [](FakePtySystem& s) { s.writer_error = "taken"; },
       "Failed to take PTY writer: taken", true, true},
  };
  std::uint64_t expected_next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto system = std::make_shared<FakePtySystem>();
    c.configure(*system);
    const CommandReply reply = create(system);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.message);
    EXPECT_TRUE(sessions().map.empty());
    if (c.consumes_number) ++expected_next;
    EXPECT_EQ(harness.states->terminal.next_session_number.load(), expected_next);
    // A shell that was started is not left running.
    EXPECT_EQ(system->log->kills, c.shell_ended ? 1 : 0);
    EXPECT_EQ(system->log->waits, c.shell_ended ? 1 : 0);
  }
  // The numbers taken by failed attempts stay used.
  auto system = std::make_shared<FakePtySystem>();
  const CommandReply reply = create(system);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "\"session-2\"");
}

TEST_F(FakeSessionTest, IdsAndDisplayNamesCountFromZeroAndOne) {
  auto system = std::make_shared<FakePtySystem>();
  EXPECT_EQ(create(system).text, "\"session-0\"");
  EXPECT_EQ(create(system, "brindlex-win-1-ab12").text, "\"session-1\"");
  std::lock_guard lock(sessions().mutex);
  ASSERT_EQ(sessions().map.size(), 2u);
  EXPECT_EQ(sessions().map.at("session-0")->display_name, "shell-1");
  EXPECT_EQ(sessions().map.at("session-0")->owner_label, "main");
  EXPECT_EQ(sessions().map.at("session-1")->display_name, "shell-2");
  EXPECT_EQ(sessions().map.at("session-1")->owner_label, "brindlex-win-1-ab12");
}

TEST_F(FakeSessionTest, UnknownIdsGetTheirMessage) {
  const std::string odd = R"(session-"9" )";
  const Json id = {{"sessionId", odd}};
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"terminal_rename_session", {{"sessionId", odd}, {"name", "x"}}},
      {"terminal_send_input", {{"sessionId", odd}, {"data", "ls\n"}}},
      {"terminal_resize", {{"sessionId", odd}, {"cols", 100}, {"rows", 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandReply reply = harness.call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Session " + odd + " not found");
  }
  const CommandReply killed = harness.call("terminal_kill_session", id);
  EXPECT_TRUE(killed.ok);
  EXPECT_EQ(killed.text, "false");
  const CommandReply all = harness.call("terminal_kill_all_sessions", Json::object());
  EXPECT_TRUE(all.ok);
  EXPECT_EQ(all.text, "0");
  // The frame's argument rules apply: a resize beyond 16 bits is refused before the body.
  const CommandReply wide = harness.call(
      "terminal_resize", Json{{"sessionId", "session-0"}, {"cols", 70000}, {"rows", 1}});
  EXPECT_FALSE(wide.ok);
  EXPECT_NE(wide.text.find("invalid args `cols` for command `terminal_resize`"), std::string::npos);
}

TEST_F(FakeSessionTest, InputRenameAndResizeReachTheSession) {
  auto system = std::make_shared<FakePtySystem>();
  ASSERT_TRUE(create(system).ok);
  const Json id = {{"sessionId", "session-0"}};

  CommandReply reply =
      harness.call("terminal_send_input", Json{{"sessionId", "session-0"}, {"data", "ls -l\n"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  reply = harness.call("terminal_send_input", Json{{"sessionId", "session-0"}, {"data", ""}});
  EXPECT_EQ(reply.text, "null");
  EXPECT_EQ(system->log->written, "ls -l\n");

  // The fake refuses every resize: the reply does not tell.
  reply =
      harness.call("terminal_resize", Json{{"sessionId", "session-0"}, {"cols", 0}, {"rows", 300}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  ASSERT_EQ(system->log->resizes.size(), 1u);
  EXPECT_EQ(system->log->resizes[0].cols, 0);
  EXPECT_EQ(system->log->resizes[0].rows, 300);

  reply = harness.call("terminal_rename_session", Json{{"sessionId", "session-0"}, {"name", ""}});
  EXPECT_EQ(reply.text, "true");
  {
    std::lock_guard lock(sessions().mutex);
    EXPECT_EQ(sessions().map.at("session-0")->display_name, "");
  }

  reply = harness.call("terminal_kill_session", id);
  EXPECT_EQ(reply.text, "true");
  EXPECT_EQ(system->log->kills, 1);
  EXPECT_EQ(system->log->waits, 1);
  EXPECT_EQ(harness.call("terminal_kill_session", id).text, "false");
  // The killed session's output ends, and its exit follows although it is gone already.
  EXPECT_TRUE(harness.app->wait_for_count("terminal:exit", 1));
}

TEST_F(FakeSessionTest, KillAllIsScopedToTheCallingWindowUnlessAllWindows) {
  auto system = std::make_shared<FakePtySystem>();
  ASSERT_TRUE(create(system, "main").ok);
  ASSERT_TRUE(create(system, "main").ok);
  ASSERT_TRUE(create(system, "brindlex-win-1-ab12").ok);
  ASSERT_TRUE(create(system, "brindlex-win-2-cd34").ok);
  ASSERT_TRUE(create(system, "brindlex-win-3-ef56").ok);

  EXPECT_EQ(
      harness.call("terminal_kill_all_sessions", std::string("{}"), "brindlex-win-9-0000").text,
      "0");
  EXPECT_EQ(
      harness.call("terminal_kill_all_sessions", std::string(R"({"allWindows":null})"), "main")
          .text,
      "2");
  EXPECT_EQ(harness
                .call("terminal_kill_all_sessions", std::string(R"({"allWindows":false})"),
                      "brindlex-win-1-ab12")
                .text,
            "1");
  EXPECT_EQ(kill_window_sessions(harness.states->terminal, "brindlex-win-2-cd34"), 1u);
  EXPECT_EQ(sessions().map.size(), 1u);
  EXPECT_EQ(harness
                .call("terminal_kill_all_sessions", std::string(R"({"allWindows":true})"),
                      "brindlex-win-9-0000")
                .text,
            "1");
  EXPECT_TRUE(sessions().map.empty());
  EXPECT_EQ(system->log->kills, 5);
  EXPECT_TRUE(harness.app->wait_for_count("terminal:exit", 5));

  ASSERT_TRUE(create(system, "main").ok);
  ASSERT_TRUE(create(system, "brindlex-win-4-aaaa").ok);
  // The empty label selects every session.
  EXPECT_EQ(kill_window_sessions(harness.states->terminal, ""), 2u);
  EXPECT_EQ(kill_all_sessions(harness.states->terminal), 0u);
}

}  // namespace
}  // namespace brindlex
