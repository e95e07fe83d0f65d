#include "workspace/terminal_output.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_app_handle.h"
#include "fake_pty.h"

namespace brindlex {
namespace {

using testing::FakeAppHandle;
using testing::FakePtyReader;
using testing::Gate;
using testing::ReadStep;
using namespace std::chrono_literals;

const std::string kSessionId = "session-7";
const std::string kReplacement = "\xEF\xBF\xBD";

// The data texts of the session's "terminal:data" events, in order.
std::vector<std::string> data_texts(FakeAppHandle& app) {
  std::vector<std::string> texts;
  for (const auto& event : app.events_named("terminal:data")) {
    const Json payload = Json::parse(event.payload);
    EXPECT_EQ(payload.at("sessionId"), kSessionId);
    texts.push_back(payload.at("data").get<std::string>());
  }
  return texts;
}

// Runs a whole output thread over a scripted reader; returns once it has emitted its exit.
void pump(FakeAppHandle& app, std::vector<ReadStep> steps, std::shared_ptr<Gate> end = nullptr,
          std::shared_ptr<TerminalSessions> sessions = std::make_shared<TerminalSessions>()) {
  auto handle = std::shared_ptr<AppHandle>(&app, [](AppHandle*) {});
  pump_terminal_output(handle, kSessionId,
                       std::make_unique<FakePtyReader>(std::move(steps), std::move(end)), sessions);
}

struct FlushCase {
  const char* name;
  std::string buffer;
  std::optional<std::string> emitted;  // nothing: no event
  std::string kept;
};

TEST(FlushTerminalOutput, KeepsOnlyAnIncompleteTailAndReplacesIllFormedBytes) {
  const FlushCase cases[] = {
      {"empty", "", std::nullopt, ""},
      {"ascii", "abc", "abc", ""},
      {"complete multi-byte", "\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80", ""},
      {"0xFF in the middle",
       "a\xFF"
       "b",
       "a" + kReplacement + "b", ""},
      {"cut short at the end", "ab\xE2\x82", "ab", "\xE2\x82"},
      {"only an incomplete sequence", "\xF0\x9F", std::nullopt, "\xF0\x9F"},
      {"lone lead byte", "\xE2", std::nullopt, "\xE2"},
      // The tail may still be completed by the next read: it is kept behind the bad byte.
      {"0xFF then an incomplete tail", "a\xFF\xE2\x82", "a" + kReplacement, "\xE2\x82"},
      {"truncated sequence inside", "\xE2\x82x", kReplacement + "x", ""},
      {"overlong lead bytes", "a\xC0\x80", "a" + kReplacement + kReplacement, ""},
      // A surrogate prefix can never be completed: replaced, not kept.
      {"surrogate prefix at the end", "a\xED\xA0", "a" + kReplacement + kReplacement, ""},
      {"stray continuation at the end", "a\x80", "a" + kReplacement, ""},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppHandle app;
    std::string buffer = c.buffer;
    flush_terminal_output(app, kSessionId, buffer);
    const auto texts = data_texts(app);
    if (c.emitted) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], *c.emitted);
    } else {
      EXPECT_TRUE(texts.empty());
    }
    EXPECT_EQ(buffer, c.kept);
  }
}

TEST(FlushTerminalOutput, PayloadKeepsItsKeyOrderAndEscapes) {
  FakeAppHandle app;
  std::string buffer = "say \"hi\"\r\n\x1b[0m";
  flush_terminal_output(app, kSessionId, buffer);
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "terminal:data");
  EXPECT_EQ(events[0].payload, R"({"sessionId":"session-7","data":"say \"hi\"\r\n\u001b[0m"})");
}

TEST(PumpTerminalOutput, QuietOutputIsFlushedBeforeTheEnd) {
  FakeAppHandle app;
  auto end = std::make_shared<Gate>();
  std::thread output([&] { pump(app, {{0ms, "abc"}}, end); });
  // The end has not come: only the coalescing wait can have flushed it.
  const bool flushed = app.wait_for_count("terminal:data", 1);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(app.count("terminal:exit"), 0u);
  end->open();
  output.join();
  EXPECT_EQ(data_texts(app), std::vector<std::string>{"abc"});
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "terminal:exit");
  EXPECT_EQ(events[1].payload, R"({"sessionId":"session-7"})");
}

// Whether the reads came as one event or two depends on the machine's timing; either way no
// event may hold part of a character.
void expect_whole_characters(FakeAppHandle& app, const std::vector<std::string>& split) {
  const auto texts = data_texts(app);
  std::string joined;
  for (const auto& part : split) joined += part;
  if (texts.size() == 1)
    EXPECT_EQ(texts[0], joined);
  else
    EXPECT_EQ(texts, split);
}

TEST(PumpTerminalOutput, CharacterSplitAcrossReadsArrivesWhole) {
  FakeAppHandle app;
  pump(app, {{0ms, "price: \xE2\x82"}, {10ms, "\xAC 5"}});
  expect_whole_characters(app, {"price: ", "\xE2\x82\xAC 5"});
}

TEST(PumpTerminalOutput, IncompleteSequenceAloneAtTimeoutsEmitsNothingUntilComplete) {
  FakeAppHandle app;
  // Several coalescing waits pass while only the first three bytes of the emoji are held.
  pump(app, {{0ms, "\xF0\x9F\x98"}, {20ms, "\x80"}});
  EXPECT_EQ(data_texts(app), std::vector<std::string>{"\xF0\x9F\x98\x80"});
}

TEST(PumpTerminalOutput, LoneLeadByteBeforeTheEndIsNeverEmitted) {
  FakeAppHandle app;
  pump(app, {{0ms, "done\n"}, {0ms, "\xE2"}});
  EXPECT_EQ(data_texts(app), std::vector<std::string>{"done\n"});
  const auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "terminal:exit");
}

TEST(PumpTerminalOutput, BadByteThenIncompleteTailKeepsTheCharacterWhole) {
  FakeAppHandle app;
  pump(app, {{0ms, "a\xFF\xE2\x82"}, {10ms, "\xAC"}});
  expect_whole_characters(app, {"a" + kReplacement, "\xE2\x82\xAC"});
}

TEST(PumpTerminalOutput, BurstComesAsFewLargeEvents) {
  FakeAppHandle app;
  std::string burst(100000, 'x');
  for (std::size_t i = 0; i < burst.size(); i += 97) burst[i] = '\n';
  auto end = std::make_shared<Gate>();
  std::thread output([&] { pump(app, {{0ms, burst}}, end); });
  // The remainder follows after a quiet period, before the end.
  EXPECT_TRUE(app.wait_for([&](const std::vector<testing::RecordedEvent>& events) {
    std::size_t total = 0;
    for (const auto& event : events)
      if (event.name == "terminal:data")
        total += Json::parse(event.payload).at("data").get<std::string>().size();
    return total == burst.size();
  }));
  end->open();
  output.join();
  const auto texts = data_texts(app);
  std::string joined;
  for (const auto& text : texts) joined += text;
  EXPECT_EQ(joined, burst);
  // Each read is never split and no event outgrows the threshold by more than one read. A
  // loaded machine may stall the reader past the coalescing wait and flush a read early, so
  // the count is bounded by fewer events than reads rather than fixed: one event per read is
  // the fault this guards against.
  const std::size_t reads = (burst.size() + READ_CHUNK_SIZE - 1) / READ_CHUNK_SIZE;
  EXPECT_LT(texts.size(), reads);
  EXPECT_GE(texts.size(), (burst.size() + FLUSH_THRESHOLD + READ_CHUNK_SIZE - 1) /
                              (FLUSH_THRESHOLD + READ_CHUNK_SIZE));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i + 1 < texts.size()) {
      EXPECT_EQ(texts[i].size() % READ_CHUNK_SIZE, 0u) << i;
    }
    EXPECT_LT(texts[i].size(), FLUSH_THRESHOLD + READ_CHUNK_SIZE) << i;
  }
}

TEST(PumpTerminalOutput, FailedFirstReadGivesOnlyTheExit) {
  FakeAppHandle app;
  // Whatever follows a failed read is never read: there is no retry.
  pump(app, {{0ms, "", true}, {0ms, "never"}});
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "terminal:exit");
}

TEST(PumpTerminalOutput, ExitComesOnceWhetherOrNotTheSessionIsStillRegistered) {
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "registered" : "removed already");
    FakeAppHandle app;
    auto sessions = std::make_shared<TerminalSessions>();
    if (registered) sessions->map.emplace(kSessionId, std::make_unique<TerminalSession>());
    sessions->map.emplace("session-8", std::make_unique<TerminalSession>());
    pump(app, {{0ms, "one"}, {5ms, "two"}}, nullptr, sessions);
    const auto events = app.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(app.count("terminal:exit"), 1u);
    EXPECT_EQ(events.back().name, "terminal:exit");
    std::string joined;
    for (const auto& text : data_texts(app)) joined += text;
    EXPECT_EQ(joined, "onetwo");
    // Only its own entry goes.
    EXPECT_EQ(sessions->map.count(kSessionId), 0u);
    EXPECT_EQ(sessions->map.count("session-8"), 1u);
  }
}

TEST(OutputChannel, QueuedChunksOutliveTheSender) {
  auto channel = std::make_shared<OutputChannel>();
  {
    ChunkSender sender(channel);
    EXPECT_TRUE(sender.send("a"));
    EXPECT_TRUE(sender.send("b"));
  }
  std::string chunk;
  EXPECT_EQ(channel->receive(chunk, std::nullopt), OutputChannel::Receive::Chunk);
  EXPECT_EQ(chunk, "a");
  EXPECT_EQ(channel->receive(chunk, std::nullopt), OutputChannel::Receive::Chunk);
  EXPECT_EQ(chunk, "b");
  EXPECT_EQ(channel->receive(chunk, std::nullopt), OutputChannel::Receive::Closed);

  auto open = std::make_shared<OutputChannel>();
  ChunkSender sender(open);
  EXPECT_EQ(open->receive(chunk, std::chrono::steady_clock::now() + 1ms),
            OutputChannel::Receive::Timeout);
  open->close_receiver();
  EXPECT_FALSE(sender.send("dropped"));
}

}  // namespace
}  // namespace brindlex
