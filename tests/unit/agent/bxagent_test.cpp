#include "agent/bxagent.h"

#include <gtest/gtest.h>

#include <string>

#include "command_harness.h"

namespace brindlex::testing {
namespace {

constexpr const char* kPrefix = "invalid args `data` for command `bxagent_run_request`: ";

struct PayloadCase {
  const char* payload;  // the whole argument object, as the page sends it
  const char* error;    // nullptr: accepted
};

class RunRequestPayload : public ::testing::TestWithParam<PayloadCase> {};

// The URL is no URL at all, so an accepted request ends at once with a builder error.
#define OK_FIELDS R"("chat_id":"c","url":"nowhere")"

TEST_P(RunRequestPayload, ReadsTheWayAStrictReaderMeetsTheFields) {
  CommandHarness harness;
  const PayloadCase& c = GetParam();
  const CommandReply reply = harness.call("bxagent_run_request", std::string(c.payload));
  if (!c.error) {
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    EXPECT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  } else {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, std::string(kPrefix) + c.error);
    // Nothing was claimed, stored or started.
    EXPECT_TRUE(harness.states->bxagent.runs.empty());
    EXPECT_TRUE(harness.states->bxagent.inflight_runs->keys.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunRequestPayload,
    ::testing::Values(
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":{}}})", nullptr},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":null,"extra":[1],"extra":2}})", nullptr},
        PayloadCase{R"({"data":{"url":"u","body":{}}})", "missing field `chat_id`"},
        PayloadCase{R"({"data":{"chat_id":"c","body":{}}})", "missing field `url`"},
        PayloadCase{R"({"data":{"chat_id":"c","url":"u"}})", "missing field `body`"},
        PayloadCase{R"({"data":{"chat_id":"c","chat_id":"d","url":"u","body":1}})",
                    "duplicate field `chat_id`"},
        PayloadCase{R"({"data":{"chat_id":5,"chat_id":"d","url":"u","body":1}})",
                    "invalid type: integer `5`, expected a string"},
        PayloadCase{R"({"data":{"body":1,"chat_id":"c","body":2}})", "duplicate field `body`"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"device_pid":null,"device_pid":1}})",
                    "duplicate field `device_pid`"},
        PayloadCase{R"({"data":{"Chat_Id":"c","url":"u","body":1}})", "missing field `chat_id`"},
        PayloadCase{R"({"data":"x"})",
                    R"(invalid type: string "x", expected struct BxagentRunRequestPayload)"},
        PayloadCase{R"({"data":5})",
                    "invalid type: integer `5`, expected struct BxagentRunRequestPayload"},
        PayloadCase{R"({"data":null})",
                    "invalid type: null, expected struct BxagentRunRequestPayload"},
        PayloadCase{R"({"data":["c",null,"nowhere",null,{},null,null,null,null]})", nullptr},
        PayloadCase{R"({"data":["c",null,"u"]})",
                    "invalid length 3, expected struct BxagentRunRequestPayload with 9 elements"},
        PayloadCase{R"({"data":["c",null,"u",null,{},null,null,null,null,1]})",
                    "invalid length 10, expected fewer elements in array"},
        PayloadCase{R"({"data":["c",5,"u"]})", "invalid type: integer `5`, expected a string"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"run_id":5}})",
                    "invalid type: integer `5`, expected a string"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"headers":[1]}})",
                    "invalid type: sequence, expected a map"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"headers":{"a":1}}})",
                    "invalid type: integer `1`, expected a string"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"access_token":false}})",
                    "invalid type: boolean `false`, expected a string"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"device_pid":12}})", nullptr},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"device_pid":4294967295}})", nullptr},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"device_pid":-1}})",
                    "invalid value: integer `-1`, expected u32"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"device_pid":1.5}})",
                    "invalid type: floating point `1.5`, expected u32"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"device_pid":1e3}})",
                    "invalid type: floating point `1000.0`, expected u32"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"device_pid":4294967296}})",
                    "invalid value: integer `4294967296`, expected u32"},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1,"device_pid":"12"}})",
                    R"(invalid type: string "12", expected u32)"},
        // The argument reader takes the last "data"; so does the field check.
        PayloadCase{R"({"data":{"chat_id":1},"data":{)" OK_FIELDS R"(,"body":1}})", nullptr},
        PayloadCase{R"({"data":{)" OK_FIELDS R"(,"body":1},"data":{"url":"u","body":1}})",
                    "missing field `chat_id`"}));

TEST(RunRequestPayload, MissingDataIsTheFramesError) {
  CommandHarness harness;
  const CommandReply reply = harness.call("bxagent_run_request", std::string("{}"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text,
            "invalid args `data` for command `bxagent_run_request`: command bxagent_run_request "
            "missing required key data");
}

TEST(AbortRun, NeedsAStringChatId) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("bxagent_abort_run", std::string("{}")).text,
            "invalid args `chatId` for command `bxagent_abort_run`: command bxagent_abort_run "
            "missing required key chatId");
  EXPECT_EQ(harness.call("bxagent_abort_run", std::string(R"({"chatId":5})")).text,
            "invalid args `chatId` for command `bxagent_abort_run`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(harness.call("bxagent_abort_run", std::string(R"({"chatId":"none"})")).text, "false");
}

TEST(InflightRunGuard, ReleasesItsKeyOnceAndOnlyItsOwn) {
  auto runs = std::make_shared<InflightRuns>();
  runs->keys = {"a:1", "b:2"};
  {
    InflightRunGuard guard("a:1", runs);
    InflightRunGuard moved = std::move(guard);
    guard.release_inflight_key();  // moved from: nothing
    EXPECT_EQ(runs->keys.size(), 2u);
  }
  EXPECT_EQ(runs->keys, (std::set<std::string>{"b:2"}));
  InflightRunGuard none("", runs);
  none.release_inflight_key();
  EXPECT_EQ(runs->keys.size(), 1u);
}

}  // namespace
}  // namespace brindlex::testing
