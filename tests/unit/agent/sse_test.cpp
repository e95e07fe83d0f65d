#include "agent/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex {
namespace {

struct Collected {
  std::vector<std::string> data;
  std::vector<std::string> types;
  std::vector<std::string> ids;

  void add(const SseEvent& e) {
    data.push_back(e.data);
    types.push_back(e.type);
    ids.push_back(e.id);
  }
};

Collected parse_whole(std::string_view stream) {
  Collected out;
  SseParser parser;
  EXPECT_TRUE(parser.feed(stream, [&](SseEvent& e) { out.add(e); }).ok());
  return out;
}

Collected parse_bytewise(std::string_view stream) {
  Collected out;
  SseParser parser;
  for (const char c : stream) {
    EXPECT_TRUE(parser.feed(std::string_view(&c, 1), [&](SseEvent& e) { out.add(e); }).ok());
  }
  return out;
}

struct FramingCase {
  const char* name;
  std::string stream;
  std::vector<std::string> data;
};

class SseFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(SseFraming, SameEventsWholeAndOneByteAtATime) {
  const FramingCase& c = GetParam();
  EXPECT_EQ(parse_whole(c.stream).data, c.data);
  EXPECT_EQ(parse_bytewise(c.stream).data, c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SseFraming,
    ::testing::Values(
        FramingCase{"lf", "data: a\n\ndata: b\n\n", {"a", "b"}},
        FramingCase{"crlf", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
        FramingCase{"cr", "data: a\r\rdata: b\r\r", {"a", "b"}},
        FramingCase{"mixed_line_ends", "data: a\r\ndata: b\rdata: c\n\r\n", {"a\nb\nc"}},
        FramingCase{"bom_dropped",
                    "\xEF\xBB\xBF"
                    "data: x\n\n",
                    {"x"}},
        FramingCase{"only_first_bom",
                    "\xEF\xBB\xBF\xEF\xBB\xBF"
                    "data: x\n\ndata: y\n\n",
                    {"y"}},
        FramingCase{"bom_lookalike_kept",
                    "\xEF\xBB"
                    "data: x\n\n",
                    {}},
        FramingCase{"comments_skipped", ": hello\ndata: a\n: mid\n\n:\n\n", {"a"}},
        FramingCase{"two_data_lines_joined", "data: {\"a\":\ndata: 1}\n\n", {"{\"a\":\n1}"}},
        FramingCase{"one_space_removed", "data:  two\ndata:none\n\n", {" two\nnone"}},
        FramingCase{"field_without_colon", "data\n\n", {""}},
        FramingCase{"empty_data_is_delivered", "data:\n\n", {""}},
        FramingCase{"no_data_not_delivered", "event: ping\nid: 4\n\n", {}},
        FramingCase{"unknown_fields_ignored", "foo: bar\ndata: a\nretry: x\n\n", {"a"}},
        FramingCase{"unfinished_event_dropped", "data: a\n\ndata: b\n", {"a"}},
        FramingCase{"no_line_end_at_all", "data: a", {}},
        FramingCase{"several_blank_lines", "\n\n\ndata: a\n\n\n\n", {"a"}},
        FramingCase{"invalid_utf8_replaced",
                    "data: a\xFF"
                    "b\n\n",
                    {"a\xEF\xBF\xBD"
                     "b"}},
        FramingCase{"done_marker", "data: [DONE]\n\n", {"[DONE]"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseParser, KeepsTypeIdAndRetry) {
  SseParser parser;
  std::vector<SseEvent> events;
  ASSERT_TRUE(parser
                  .feed("event: delta\nid: 7\nretry: 250\ndata: x\n\ndata: y\n\n",
                        [&](SseEvent& e) { events.push_back(e); })
                  .ok());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, "delta");
  EXPECT_EQ(events[0].id, "7");
  EXPECT_EQ(events[0].retry, 250u);
  // The type is per event, the last id carries over.
  EXPECT_EQ(events[1].type, "");
  EXPECT_EQ(events[1].id, "7");
  EXPECT_FALSE(events[1].retry.has_value());
}

TEST(SseParser, CrAtTheEndOfOnePieceAndLfAtTheStartOfTheNextAreOneLineEnd) {
  SseParser parser;
  std::vector<std::string> data;
  auto collect = [&](SseEvent& e) { data.push_back(e.data); };
  ASSERT_TRUE(parser.feed("data: a\r", collect).ok());
  ASSERT_TRUE(parser.feed("\ndata: b\r", collect).ok());
  ASSERT_TRUE(parser.feed("\n\r", collect).ok());
  ASSERT_TRUE(parser.feed("\n", collect).ok());
  EXPECT_EQ(data, (std::vector<std::string>{"a\nb"}));
}

TEST(SseParser, LineOrEventBeyondTheBoundFails) {
  {
    SseParser parser(64);
    EXPECT_TRUE(parser.feed(std::string(60, 'x'), [](SseEvent&) {}).ok());
    EXPECT_EQ(parser.feed(std::string(10, 'x'), [](SseEvent&) {}).error(),
              "event stream line longer than 64 bytes");
    // Once failed it stays failed, for the same reason.
    EXPECT_EQ(parser.feed("\n\n", [](SseEvent&) {}).error(),
              "event stream line longer than 64 bytes");
  }
  {
    SseParser parser(64);
    std::string many;
    for (int i = 0; i < 20; ++i) many += "data: 0123\n";
    EXPECT_EQ(parser.feed(many, [](SseEvent&) {}).error(),
              "event stream event longer than 64 bytes");
  }
  {
    // The same line with its end in the same piece fails as well: how the stream is cut
    // into pieces never changes the outcome.
    SseParser parser(64);
    const std::string line = "data: " + std::string(70, 'x') + "\n\n";
    EXPECT_EQ(parser.feed(line, [](SseEvent&) { ADD_FAILURE(); }).error(),
              "event stream line longer than 64 bytes");
  }
}

}  // namespace
}  // namespace brindlex
