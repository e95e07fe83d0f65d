#include "gtk/batch_layout.h"
#include "gtk/delivery_gate.h"
#include "gtk/literal_json.h"
#include "gtk/page_entries.h"
#include "gtk/page_flow.h"
#include "gtk/ring_space.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "base/json.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using Clock = PageFlow::Clock;

TEST(LiteralJson, TellsWhatAScriptReadsAsJsonParseWould) {
  struct Case {
    std::string text;
    bool literal;
  };
  const Case cases[] = {
      {R"({"sessionId":"session-0","data":"a\u0000b\r\n\u2028"})", true},
      {"\"\xE2\x80\xA8 line separator, raw\"", true},
      {R"([1,-0,0.5,1e400,-2E-3,true,false,null,{},[]])", true},
      {" \t\r\n{ \"a\" : [ 1 , { \"b\" : null } ] } ", true},
      {"\"just text\"", true},
      {"17", true},
      // A member named __proto__ sets the prototype of a literal; JSON.parse makes a member.
      {R"({"__proto__":{"polluted":1}})", false},
      {R"({"a":{"__proto__":1}})", false},
      {R"({"\u005f_proto__":1})", false},
      // Not JSON at all: would run as script.
      {"1);alert(1);(", false},
      {"{a:1}", false},
      {"{'a':1}", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"+1", false},
      {"\"tab\tinside\"", false},
      {"\"\\x41\"", false},
      {"\"\\u12\"", false},
      {"\"unterminated", false},
      {"[1] [2]", false},
      {"", false},
      {"undefined", false},
      {"NaN", false},
      {"[", false},
      {"{\"a\"}", false},
      {"tru", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_literal_json(c.text), c.literal) << c.text;
  EXPECT_TRUE(is_literal_json(std::string(200, '[') + std::string(200, ']')));
  // Deep nesting goes through JSON.parse in the page rather than the script parser.
  EXPECT_FALSE(is_literal_json(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(LiteralJson, EventEntryCarriesValueOrTextForThePageToParse) {
  std::string script;
  append_event_entry(script, "terminal:data", R"({"sessionId":"s","data":"x"})");
  EXPECT_EQ(script, R"(["terminal:data",{"sessionId":"s","data":"x"}])");
  script.clear();
  append_event_entry(script, "e", "1);evil(");
  EXPECT_EQ(script, R"(["e","1);evil(",1])");
  script.clear();
  append_event_entry(script, "e", R"({"__proto__":1})");
  EXPECT_EQ(script, R"(["e","{\"__proto__\":1}",1])");
  EXPECT_EQ(delivery_script({std::make_shared<const std::string>("[\"a\",1]"),
                             std::make_shared<const std::string>("[\"b\",2]")}),
            R"(window.__brindlexDeliver([["a",1],["b",2]]))");
}

// The page finds its call by the id it sent: each id written must read back as that number,
// whatever the page sent (a page of the shell sends 1, 2, ...; anything else must still not
// be undefined behaviour or a batch that does not parse).
TEST(ReplyEntry, WritesTheIdSoThatItReadsBackAsTheSameNumber) {
  const struct {
    double id;
    const char* written;
  } cases[] = {
      {1, "1"},
      {-0.0, "0"},
      {-42, "-42"},
      {9007199254740992.0, "9007199254740992"},
      {-9007199254740992.0, "-9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {1e19, "1e+19"},
      {-1e19, "-1e+19"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string script;
    append_reply_entry(script, c.id, CallOutcome::Succeeded, "true");
    EXPECT_EQ(script, "[" + std::string(c.written) + ",0,true]") << c.id;
    Json parsed;
    ASSERT_TRUE(parse_json(script, parsed)) << script;
    EXPECT_EQ(parsed[0].get<double>(), c.id) << script;
  }
  std::string script;
  append_reply_entry(script, std::numeric_limits<double>::infinity(), CallOutcome::Failed, "x");
  EXPECT_EQ(script, R"([null,2,"x"])");
}

PageFlow::Entry entry(std::size_t size) { return std::make_shared<const std::string>(size, 'x'); }

DeliveryLimits small_limits() {
  DeliveryLimits limits;
  limits.batch_bytes = 100;
  limits.max_in_flight = 2;
  limits.stall_after = 5s;
  return limits;
}

// What the web process extension parses: the batch's JSON text, as ASCII with a NUL or as
// UTF-16, whichever the whole batch allows.
std::u16string read_batch(const std::vector<std::shared_ptr<const std::string>>& entries,
                          bool& utf16) {
  const BatchLayout layout = layout_batch(entries);
  utf16 = layout.encoding == BatchEncoding::Utf16;
  std::vector<char16_t> memory(layout.capacity / 2 + 2, u'\xAAAA');  // aligned, with a canary
  char* out = reinterpret_cast<char*>(memory.data());
  const std::size_t length = write_batch(entries, layout.encoding, out);
  EXPECT_EQ(reinterpret_cast<unsigned char&>(out[layout.capacity]), 0xAA) << "written past the end";
  if (layout.encoding == BatchEncoding::Ascii) {
    EXPECT_EQ(out[length], '\0');
    EXPECT_EQ(std::strlen(out), length);
    return std::u16string(out, out + length);
  }
  return std::u16string(memory.data(), length);
}

TEST(SharedBatch, AsciiStaysBytesAndAnythingElseBecomesUtf16) {
  const auto entry = [](std::string text) { return std::make_shared<const std::string>(text); };
  struct Case {
    std::vector<std::shared_ptr<const std::string>> entries;
    bool utf16;
    std::u16string text;
  };
  const Case cases[] = {
      {{}, false, u"[]"},
      {{entry(R"(["a",{"d":"x\u001b[0m"}])"), entry("[7,0,true]")},
       false,
       uR"([["a",{"d":"x\u001b[0m"}],[7,0,true]])"},
      // Two-, three- and four-byte characters: the last one a surrogate pair.
      {{entry("[\"\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\x80\"]"), entry("1")},
       true,
       u"[[\"\u00E9\u2500\U0001F600\"],1]"},
      // Bytes that are not UTF-8 (a stray continuation, a cut sequence, an encoded
      // surrogate, an overlong form): each ill-formed sequence stands for U+FFFD, as
      // to_text_lossy has it, and the rest is kept.
      {{entry("\"\x80z\xE2\x94\"")}, true, u"[\"\uFFFDz\uFFFD\"]"},
      {{entry("\"\xED\xA0\x80\xC0\xAF\"")}, true, u"[\"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\"]"},
  };
  for (const Case& c : cases) {
    bool utf16 = false;
    const std::u16string text = read_batch(c.entries, utf16);
    EXPECT_EQ(utf16, c.utf16) << c.entries.size();
    EXPECT_TRUE(text == c.text) << c.entries.size();
  }
}

TEST(RingSpace, BatchesOutNeverOverlapAndTheRingWraps) {
  RingSpace ring(100);
  const auto a = ring.reserve(40);
  const auto b = ring.reserve(40);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, 0u);
  EXPECT_EQ(*b, 40u);
  // Neither after b (80 + 40 > 100) nor at the start, which a holds.
  EXPECT_FALSE(ring.reserve(40));
  ring.release(*a);
  const auto c = ring.reserve(40);  // wraps to the start
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, 0u);
  // Offsets stay aligned for UTF-16 after an odd size.
  ring.release(*b);
  ring.release(*c);
  const auto d = ring.reserve(3);
  const auto e = ring.reserve(2);
  ASSERT_TRUE(d && e);
  EXPECT_EQ(*e % 8, 0u);
  EXPECT_GE(*e, *d + 3);
  // More than the ring, or than what is free, is refused; a cleared ring is all free.
  EXPECT_FALSE(ring.reserve(101));
  ring.clear();
  EXPECT_EQ(ring.reserve(100), std::optional<std::size_t>(0));
}

TEST(PageFlow, AtMostTwoOutAndTheRestWaitsBatchedInOrder) {
  PageFlow flow(small_limits());
  const auto t0 = Clock::now();
  for (int i = 0; i < 10; ++i) flow.queue(entry(30));
  auto first = flow.next(t0);
  auto second = flow.next(t0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->entries.size(), 3u);  // 90 bytes: a fourth would pass 100
  EXPECT_EQ(second->entries.size(), 3u);
  EXPECT_FALSE(flow.next(t0)) << "a third delivery while two are out";
  EXPECT_EQ(flow.backlog(), 300u);
  flow.ran(*first, t0);
  EXPECT_EQ(flow.backlog(), 210u);
  auto third = flow.next(t0);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->entries.size(), 3u);
  flow.ran(*second, t0);
  flow.ran(*third, t0);
  auto last = flow.next(t0);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->entries.size(), 1u);
  flow.ran(*last, t0);
  EXPECT_EQ(flow.backlog(), 0u);
  EXPECT_FALSE(flow.next(t0));
}

TEST(PageFlow, AnEventLargerThanABatchGoesAlone) {
  PageFlow flow(small_limits());
  flow.queue(entry(500));
  flow.queue(entry(10));
  auto big = flow.next(Clock::now());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->entries.size(), 1u);
  EXPECT_EQ(big->bytes, 500u);
}

TEST(PageFlow, StalledPageDropsOnlyItsOwnEventsUntilItAnswers) {
  PageFlow flow(small_limits());
  const auto t0 = Clock::now();
  flow.queue(entry(50));
  auto out = flow.next(t0);
  ASSERT_TRUE(out);
  flow.queue(entry(50));
  EXPECT_FALSE(flow.check_stall(t0 + 4s));
  EXPECT_TRUE(flow.check_stall(t0 + 6s));
  EXPECT_FALSE(flow.check_stall(t0 + 7s)) << "reported once";
  EXPECT_TRUE(flow.stalled());
  EXPECT_EQ(flow.backlog(), 0u) << "a stalled page holds no producer";
  flow.queue(entry(50));
  EXPECT_FALSE(flow.next(t0 + 7s));
  EXPECT_EQ(flow.dropped_events(), 2u);
  // It answers: it counts again and gets what comes next.
  flow.ran(*out, t0 + 8s);
  EXPECT_FALSE(flow.stalled());
  flow.queue(entry(20));
  auto next = flow.next(t0 + 8s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->bytes, 20u);
}

TEST(PageFlow, ABusyButAnsweringPageIsNeverStalled) {
  PageFlow flow(small_limits());
  auto t = Clock::now();
  for (int i = 0; i < 20; ++i) {
    flow.queue(entry(50));
    auto out = flow.next(t);
    ASSERT_TRUE(out);
    t += 3s;  // each script takes 3 s, less than the stall time
    EXPECT_FALSE(flow.check_stall(t));
    flow.ran(*out, t);
  }
}

TEST(PageFlow, ResetForgetsWhatTheOldPageWasHanded) {
  PageFlow flow(small_limits());
  const auto t0 = Clock::now();
  flow.queue(entry(50));
  auto old = flow.next(t0);
  flow.queue(entry(50));
  flow.reset();
  EXPECT_EQ(flow.backlog(), 0u);
  EXPECT_EQ(flow.in_flight(), 0);
  flow.queue(entry(10));
  auto fresh = flow.next(t0);
  ASSERT_TRUE(fresh);
  flow.ran(*old, t0);  // a late completion of the old page changes nothing
  EXPECT_EQ(flow.in_flight(), 1);
  EXPECT_EQ(flow.backlog(), 10u);
}

// Whether the thread of this process with that id sleeps in the kernel (state S).
bool thread_sleeps(pid_t id) {
  std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

TEST(DeliveryGate, HoldsWaitersWhileBehindAndReleasesThemOnce) {
  DeliveryGate gate(100);
  gate.add_pending(60);
  gate.set_page_backlog(60);
  ASSERT_TRUE(gate.behind());
  std::atomic<int> resumed{0};
  EXPECT_FALSE(gate.ready_or_notify([&] { ++resumed; }));
  std::atomic<bool> passed{false};
  std::atomic<pid_t> waiter_id{0};
  std::thread waiter([&] {
    waiter_id = ::gettid();
    gate.wait();
    passed = true;
  });
  // Until the waiter sleeps in the kernel (held in the gate's wait) or has passed the gate.
  while (!passed && !(waiter_id && thread_sleeps(waiter_id))) std::this_thread::yield();
  EXPECT_FALSE(passed);
  gate.remove_pending(60);  // 60 left: open
  waiter.join();
  EXPECT_TRUE(passed);
  EXPECT_EQ(resumed, 1);
  gate.set_page_backlog(10);
  EXPECT_EQ(resumed, 1) << "a resume runs once";
  EXPECT_TRUE(gate.ready_or_notify([&] { ++resumed; }));
  // Closed for good: nothing waits any more.
  gate.set_page_backlog(1000);
  EXPECT_FALSE(gate.ready_or_notify([&] { ++resumed; }));
  gate.close();
  EXPECT_EQ(resumed, 2);
  EXPECT_FALSE(gate.behind());
  gate.wait();
}

}  // namespace
}  // namespace brindlex
