// Terminal sessions against a real pseudo-terminal and a real shell.
#include "workspace/terminal.h"
#include "scoped_env.h"
#include "workspace/terminal_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "app/page_call.h"
#include "base/text.h"
#include "command_harness.h"
#include "temp_home.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::RecordedEvent;
using namespace std::chrono_literals;

using testing::ScopedEnv;

std::size_t open_descriptor_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own
}

// Alive and not a zombie.
bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

bool ends_soon(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (!process_running(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string payload_session(const RecordedEvent& event) {
  return Json::parse(event.payload).at("sessionId").get<std::string>();
}

std::string output_of(const std::vector<RecordedEvent>& events, const std::string& id) {
  std::string text;
  for (const auto& event : events)
    if (event.name == "terminal:data" && payload_session(event) == id)
      text += Json::parse(event.payload).at("data").get<std::string>();
  return text;
}

class TerminalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { shell_env_.emplace("SHELL", "/bin/bash"); }
  void TearDown() override { kill_all_sessions(harness.states->terminal); }

  std::string create(const std::string& label = "main", const Json& args = Json::object()) {
    const CommandReply reply = harness.call("terminal_create_session", args, label);
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.ok ? Json::parse(reply.text).get<std::string>() : std::string();
  }
  CommandReply send(const std::string& id, const std::string& data) {
    return harness.call("terminal_send_input", Json{{"sessionId", id}, {"data", data}});
  }
  bool wait_output(const std::string& id, const std::string& needle) {
    return harness.app->wait_for([&](const std::vector<RecordedEvent>& events) {
      return output_of(events, id).find(needle) != std::string::npos;
    });
  }
  bool wait_exit(const std::string& id) {
    return harness.app->wait_for([&](const std::vector<RecordedEvent>& events) {
      for (const auto& event : events)
        if (event.name == "terminal:exit" && payload_session(event) == id) return true;
      return false;
    });
  }
  // Exactly one exit for the session, and nothing of it after that.
  void expect_exit_last(const std::string& id) {
    const auto events = harness.app->events();
    int exits = 0;
    bool after_exit = false;
    for (const auto& event : events) {
      if (payload_session(event) != id) continue;
      if (exits > 0) after_exit = true;
      if (event.name == "terminal:exit") ++exits;
    }
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(after_exit);
  }
  pid_t shell_pid(const std::string& id) {
    TerminalSessions& sessions = *harness.states->terminal.sessions;
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.map.find(id);
    return it == sessions.map.end() ? 0 : static_cast<pid_t>(it->second->pid.value_or(0));
  }

  CommandHarness harness;
  testing::TempHome temp_home_;
  const std::string home_ = temp_home_.home().string();
  std::optional<ScopedEnv> shell_env_;
};

TEST_F(TerminalSessionTest, EchoesInputThenExitsAndLeavesNothingBehind) {
  const std::size_t descriptors_before = open_descriptor_count();
  const std::string id = create();
  EXPECT_EQ(id, "session-0");
  const pid_t pid = shell_pid(id);
  ASSERT_GT(pid, 1);
  // The shell leads its own process group and holds nothing but its terminal.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(::getsid(pid), pid);

  ASSERT_EQ(send(id, "echo marker-$((6*7))\n").text, "null");
  ASSERT_TRUE(wait_output(id, "marker-42"));
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    const std::string target = fs::read_symlink(entry.path()).string();
    EXPECT_EQ(target.rfind("/dev/pts/", 0), 0u) << entry.path() << " -> " << target;
  }

  ASSERT_EQ(send(id, "exit\n").text, "null");
  ASSERT_TRUE(wait_exit(id));
  expect_exit_last(id);
  EXPECT_EQ(harness.call("terminal_kill_session", Json{{"sessionId", id}}).text, "false");
  EXPECT_FALSE(process_running(pid));
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

// A character whose bytes the program writes apart, with a pause between, reaches the page
// whole through the real terminal: no event carries part of it (which would show as U+FFFD).
TEST_F(TerminalSessionTest, ACharacterWrittenInTwoPartsArrivesWhole) {
  const std::string id = create();
  // The euro sign is E2 82 AC; the shell writes E2 82, waits, then AC.
  ASSERT_EQ(send(id, "printf 'price: \\342\\202'; sleep 0.3; printf '\\254 5 end\\n'\n").text,
            "null");
  ASSERT_TRUE(wait_output(id, "price: \xE2\x82\xAC 5 end"));
  for (const auto& event : harness.app->events_named("terminal:data")) {
    ASSERT_TRUE(is_valid_utf8(event.payload)) << "a character was cut: " << event.payload;
    const std::string data = Json::parse(event.payload).at("data").get<std::string>();
    EXPECT_EQ(data.find("\xEF\xBF\xBD"), std::string::npos) << "a character was cut: " << data;
  }
}

TEST_F(TerminalSessionTest, KillEndsTheShellAndItsBackgroundChild) {
  const std::size_t descriptors_before = open_descriptor_count();
  const std::string id = create();
  const pid_t pid = shell_pid(id);
  ASSERT_EQ(send(id, "sleep 1000 & echo bg=$!\n").text, "null");
  ASSERT_TRUE(harness.app->wait_for([&](const std::vector<RecordedEvent>& events) {
    return std::regex_search(output_of(events, id), std::regex("bg=[0-9]+"));
  }));
  std::smatch match;
  const std::string text = output_of(harness.app->events(), id);
  const std::regex pattern("bg=([0-9]+)");
  ASSERT_TRUE(std::regex_search(text, match, pattern)) << text;
  const pid_t background = std::stoi(match[1]);
  ASSERT_TRUE(process_running(background));

  EXPECT_EQ(harness.call("terminal_kill_session", Json{{"sessionId", id}}).text, "true");
  // The shell is reaped before the reply; the child got its SIGKILL.
  EXPECT_FALSE(process_running(pid));
  EXPECT_TRUE(ends_soon(background));
  // The output of a session that was killed still ends with its exit.
  ASSERT_TRUE(wait_exit(id));
  expect_exit_last(id);
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

TEST_F(TerminalSessionTest, WindowKillsReturnOnlyAfterEveryShellIsReaped) {
  const std::string a = create("main");
  const std::string b = create("main");
  const std::string c = create("brindlex-win-2-1a2b3c4d");
  const pid_t pa = shell_pid(a), pb = shell_pid(b), pc = shell_pid(c);
  for (const std::string& id : {a, b, c}) {
    // Quoted apart, so that only the command's output matches and not the echoed line.
    ASSERT_EQ(send(id, "echo 'rea''dy-" + id + "'\n").text, "null");
    ASSERT_TRUE(wait_output(id, "ready-" + id));
  }

  EXPECT_EQ(kill_window_sessions(harness.states->terminal, "main"), 2u);
  // Reaped: not even a zombie is left.
  EXPECT_NE(::kill(pa, 0), 0);
  EXPECT_NE(::kill(pb, 0), 0);
  EXPECT_TRUE(process_running(pc));
  EXPECT_EQ(kill_all_sessions(harness.states->terminal), 1u);
  EXPECT_NE(::kill(pc, 0), 0);
  for (const std::string& id : {a, b, c}) {
    ASSERT_TRUE(wait_exit(id));
    expect_exit_last(id);
  }
}

TEST_F(TerminalSessionTest, ShellSeesItsEnvironmentFolderAndSize) {
  ScopedEnv term("TERM", "dumb");
  ScopedEnv disclaimed("BRINDLEX_TCC_DISCLAIMED", "1");
  const std::string in_tmp = create("main", Json{{"cwd", "  /tmp  "}});
  ASSERT_EQ(
      harness.call("terminal_resize", Json{{"sessionId", in_tmp}, {"cols", 100}, {"rows", 30}})
          .text,
      "null");
  ASSERT_EQ(send(in_tmp,
                 "echo \"T=$TERM C=$COLORTERM D=$BRINDLEX_TCC_DISCLAIMED P=$(pwd) "
                 "S=$(stty size)\"\n")
                .text,
            "null");
  EXPECT_TRUE(wait_output(in_tmp, "T=xterm-256color C=truecolor D=1 P=/tmp S=30 100"));

  // An existing file is passed on as the folder; the shell starts at home instead.
  const std::string file = home_ + "/notes.txt";
  std::ofstream(file) << "x";
  const std::string at_home = create("main", Json{{"cwd", file}, {"shellType", "zsh"}});
  ASSERT_EQ(send(at_home, "echo \"P=$(pwd)\"\n").text, "null");
  EXPECT_TRUE(wait_output(at_home, "P=" + fs::canonical(home_).string()));
}

TEST_F(TerminalSessionTest, ShellThatEndsAtOnceStillGetsItsExit) {
  ScopedEnv shell("SHELL", "/bin/true");
  const std::size_t descriptors_before = open_descriptor_count();
  const std::string id = create();
  ASSERT_TRUE(wait_exit(id));
  expect_exit_last(id);
  EXPECT_TRUE(harness.states->terminal.sessions->map.empty());
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

TEST_F(TerminalSessionTest, ShellThatCannotStartIsReportedAndTakesNoNumber) {
  const std::size_t descriptors_before = open_descriptor_count();
  for (const char* program : {"", "/no/such/shell", "/etc"}) {
    SCOPED_TRACE(program);
    ScopedEnv shell("SHELL", program);
    const CommandReply reply = harness.call("terminal_create_session");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text.rfind("Failed to spawn shell: ", 0), 0u) << reply.text;
  }
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
  EXPECT_EQ(create(), "session-0");
}

TEST_F(TerminalSessionTest, InputToAShellThatDoesNotReadHoldsUpOnlyItsOwnSession) {
  const std::string stuck = create();
  const std::string other = create();
  // Raw mode: the terminal keeps every byte rather than dropping what a full line cannot hold.
  ASSERT_EQ(send(stuck, "stty raw -echo; echo 'sle''eping'; sleep 600\n").text, "null");
  ASSERT_TRUE(wait_output(stuck, "sleeping"));
  ASSERT_EQ(send(other, "echo 'al''ive'\n").text, "null");
  ASSERT_TRUE(wait_output(other, "alive"));

  // Far more than the terminal's input queue holds: this write blocks.
  auto blocked =
      std::async(std::launch::async, [&] { return send(stuck, std::string(1 << 20, 'y')); });
  EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);

  auto others = std::async(std::launch::async, [&] {
    std::vector<CommandReply> replies;
    replies.push_back(send(other, "echo 'still''-here'\n"));
    replies.push_back(
        harness.call("terminal_rename_session", Json{{"sessionId", other}, {"name", "x"}}));
    replies.push_back(
        harness.call("terminal_resize", Json{{"sessionId", other}, {"cols", 90}, {"rows", 20}}));
    return replies;
  });
  ASSERT_EQ(others.wait_for(10s), std::future_status::ready);
  for (const CommandReply& reply : others.get()) EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_TRUE(wait_output(other, "still-here"));

  // Killing the stuck session ends the write with an error instead of leaving it hanging.
  EXPECT_EQ(harness.call("terminal_kill_session", Json{{"sessionId", stuck}}).text, "true");
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
  const CommandReply reply = blocked.get();
  EXPECT_FALSE(reply.ok);
  // A slow build may not have reached the write yet when the kill comes; then the call finds
  // the session gone instead. Either way it ends.
  EXPECT_TRUE(reply.text.find("(os error ") != std::string::npos ||
              reply.text == "Session " + stuck + " not found")
      << reply.text;
  ASSERT_TRUE(wait_exit(stuck));
  expect_exit_last(stuck);
}

// 32 calls of 128 KiB to a shell that reads nothing. They wait on the session's own queue up
// to its bound and the rest are refused at once, whole; no command worker waits, so other
// sessions and the kill of this one are answered while the calls are still pending, and the
// kill answers every one of them.
TEST_F(TerminalSessionTest, InputThatWaitsHoldsNoWorkerAndTheKillAnswersIt) {
  const std::string stuck = create();
  const std::string other = create();
  ASSERT_EQ(send(stuck, "stty -echo; PS1=; echo 'sle''eping'; sleep 12; exit\n").text, "null");
  ASSERT_TRUE(wait_output(stuck, "sleeping"));

  // Whole lines: the line discipline keeps them, and once full the terminal takes no more.
  std::string chunk;
  while (chunk.size() < 128 * 1024) chunk += std::string(127, 'y') + "\n";
  constexpr std::size_t kCalls = 32;
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::optional<CommandReply>> replies(kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) {
    CommandRequest request;
    request.command = "terminal_send_input";
    request.payload = to_json_text(Json{{"sessionId", stuck}, {"data", chunk}});
    request.window_label = "main";
    request.reply = [&, i](CommandReply reply) {
      std::lock_guard lock(mutex);
      replies[i] = std::move(reply);
      answered.notify_all();
    };
    handle_page_call(std::move(request), harness.env);
  }
  const auto count_answered = [&] {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); }));
  };
  // Every call has reached the session: answered, or waiting in its queue.
  const auto waiting = [&] {
    TerminalSessions& sessions = *harness.states->terminal.sessions;
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.map.find(stuck);
    if (it == sessions.map.end()) return std::size_t{0};
    std::lock_guard input_lock(it->second->input->mutex);
    return it->second->input->queue.size();
  };
  for (int i = 0; i < 1000 && count_answered() + waiting() < kCalls; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(count_answered() + waiting(), kCalls);
  ASSERT_GT(waiting(), 0u);

  // Meanwhile everything else is answered.
  EXPECT_EQ(send(other, "echo 'still''-here'\n").text, "null");
  EXPECT_EQ(harness.call("terminal_rename_session", Json{{"sessionId", other}, {"name", "x"}}).text,
            "true");
  EXPECT_TRUE(harness.call("fs_get_wsl_info").ok);
  const std::string third = create();
  EXPECT_TRUE(wait_output(other, "still-here"));
  // ... while this session's calls still wait: nothing of them was answered in between.
  const std::size_t still_waiting = waiting();
  EXPECT_GT(still_waiting, 0u);
  EXPECT_EQ(count_answered() + still_waiting, kCalls);

  EXPECT_EQ(harness.call("terminal_kill_session", Json{{"sessionId", stuck}}).text, "true");
  // The kill has answered every call that waited, before its own reply.
  EXPECT_EQ(count_answered(), kCalls);
  std::size_t written = 0, refused = 0, killed = 0;
  const std::string backlog = "Session " + stuck + " " + std::string(kInputBacklogText);
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply.has_value());
    if (reply->ok && reply->text == "null")
      ++written;
    else if (!reply->ok && reply->text == backlog)
      ++refused;
    else if (!reply->ok && reply->text == "Input/output error (os error 5)")
      ++killed;
    else
      ADD_FAILURE() << reply->ok << " " << reply->text;
  }
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(killed, still_waiting);
  EXPECT_EQ(written + refused + killed, kCalls);
  // No more than the bound waited (the call being written is one of them).
  EXPECT_LE(killed * chunk.size(), kMaxWaitingInputBytes);
  ASSERT_TRUE(wait_exit(stuck));
  expect_exit_last(stuck);
  // The other sessions go on.
  EXPECT_EQ(send(third, "echo 'th''ird'\n").text, "null");
  EXPECT_TRUE(wait_output(third, "third"));
}

// The pages are behind: the shell's program is held by the terminal, nothing piles up, and
// once they catch up every byte arrives, in order, and the exit comes last.
TEST_F(TerminalSessionTest, OutputIsHeldWhileThePagesAreBehindAndNothingIsLost) {
  const std::string id = create();
  ASSERT_EQ(send(id, "echo 'rea''dy'\n").text, "null");
  ASSERT_TRUE(wait_output(id, "ready"));
  harness.app->set_behind(true);
  constexpr std::size_t kBytes = 3'000'000;
  ASSERT_EQ(send(id, "head -c " + std::to_string(kBytes) +
                         " /dev/zero | tr '\\0' a; echo; echo 'flood''-end'; exit\n")
                .text,
            "null");
  ASSERT_TRUE(harness.app->wait_for_held(1));
  std::this_thread::sleep_for(500ms);
  const std::string while_behind = output_of(harness.app->events(), id);
  // The reader took at most what it may between two looks at the pages.
  EXPECT_LE(std::count(while_behind.begin(), while_behind.end(), 'a'),
            static_cast<std::ptrdiff_t>(UNHELD_OUTPUT + READ_CHUNK_SIZE));
  EXPECT_EQ(while_behind.find("flood-end"), std::string::npos);

  harness.app->set_behind(false);
  ASSERT_TRUE(wait_exit(id));
  const std::string all = output_of(harness.app->events(), id);
  const std::size_t start = all.find("aaaa");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = all.find_first_not_of('a', start);
  EXPECT_EQ(end - start, kBytes);
  EXPECT_NE(all.find("flood-end", end), std::string::npos);
  expect_exit_last(id);
}

// Input is never held: Ctrl+C reaches a flooding program while its output waits.
TEST_F(TerminalSessionTest, InterruptStopsAFloodWhileThePagesAreBehind) {
  const std::string id = create();
  ASSERT_EQ(send(id, "echo 'rea''dy'\n").text, "null");
  ASSERT_TRUE(wait_output(id, "ready"));
  ASSERT_EQ(send(id, "cat /dev/zero | tr '\\0' a\n").text, "null");
  ASSERT_TRUE(wait_output(id, "aaaaaaaa"));
  harness.app->set_behind(true);
  ASSERT_TRUE(harness.app->wait_for_held(1));
  ASSERT_EQ(send(id, "\x03").text, "null");
  ASSERT_EQ(send(id, "echo \"stopped-$((20+22))\"\n").text, "null");
  harness.app->set_behind(false);
  EXPECT_TRUE(wait_output(id, "stopped-42"));
}

}  // namespace
}  // namespace brindlex
