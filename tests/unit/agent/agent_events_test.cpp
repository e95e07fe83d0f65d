#include "agent/agent_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex {
namespace {

std::vector<std::string> run(RunAccumulator& acc, const char* event_json) {
  std::vector<std::string> out;
  for (const PageEvent& e : map_agent_event(acc, "c1", "r9", Json::parse(event_json)))
    out.push_back(e.name + " " + e.payload);
  return out;
}

using Lines = std::vector<std::string>;

TEST(MapAgentEvent, WorkedExampleByteForByte) {
  RunAccumulator acc;
  EXPECT_EQ(
      run(acc, R"({"delta":"Hel","event":"message.delta","iteration":1})"),
      Lines{
          R"(bxagent-run-message-delta {"chat_id":"c1","delta":"Hel","fullMessage":"Hel","iteration":1,"run_id":"r9"})"});
  EXPECT_EQ(acc.full_message, "Hel");
  EXPECT_EQ(
      run(acc, R"({"delta":"lo. ","event":"message.delta","iteration":1})"),
      Lines{
          R"(bxagent-run-message-delta {"chat_id":"c1","delta":"lo. ","fullMessage":"Hello. ","iteration":1,"run_id":"r9"})"});
  EXPECT_EQ(
      run(acc,
          R"({"event":"tool.started","preview":"ls","step_id":"s1","timestamp":"t3","tool":"shell"})"),
      (Lines{
          R"(bxagent-run-activity-narration {"chat_id":"c1","iteration":1,"run_id":"r9","step_id":"narration_local_1_1","text":"Hello.","timestamp":"t3"})",
          R"(bxagent-run-step-delta {"args":"ls","chat_id":"c1","event":{"event":"tool.started","preview":"ls","step_id":"s1","timestamp":"t3","tool":"shell"},"iteration":1,"preview":"ls","run_id":"r9","status":"running","step_id":"s1","timestamp":"t3","tool_name":"shell"})"}));
  EXPECT_EQ(acc.full_message, "");
  EXPECT_EQ(acc.narration_count, 1u);
  EXPECT_EQ(
      run(acc, R"({"duration":812,"error":true,"event":"tool.completed","step_id":"s1"})"),
      Lines{
          R"(bxagent-run-step-completed {"chat_id":"c1","duration":812,"error":true,"event":{"duration":812,"error":true,"event":"tool.completed","step_id":"s1"},"result":null,"run_id":"r9","status":"failed","step_id":"s1","timestamp":null})"});
  EXPECT_EQ(
      run(acc, R"({"event":"iteration.boundary","has_tools":true,"iteration":1})"),
      Lines{
          R"(bxagent-run-iteration-boundary {"chat_id":"c1","event":{"event":"iteration.boundary","has_tools":true,"iteration":1},"has_tools":true,"iteration":1,"reason":null,"run_id":"r9","timestamp":null})"});
  EXPECT_EQ(acc.iteration, 2u);
  EXPECT_EQ(
      run(acc, R"({"delta":"Done","event":"message.delta","iteration":2})"),
      Lines{
          R"(bxagent-run-message-delta {"chat_id":"c1","delta":"Done","fullMessage":"Done","iteration":2,"run_id":"r9"})"});
  EXPECT_EQ(
      run(acc, R"({"event":"subagent.status","role":"critic","status":7})"),
      Lines{
          R"(bxagent-run-subagent-status {"chat_id":"c1","goal":null,"parent_run_id":null,"role":"critic","run_id":"r9","status":"running","summary":null})"});
  EXPECT_EQ(
      run(acc, R"({"duration_sec":4.5,"event":"run.completed"})"),
      Lines{
          R"(bxagent-run-complete {"chat_id":"c1","duration_sec":4.5,"execution_trace":null,"fullMessage":"Done","run_id":"r9","status":"completed"})"});
  EXPECT_EQ(acc.full_message, "Done");
  EXPECT_EQ(acc.iteration, 2u);
  EXPECT_EQ(acc.narration_count, 1u);
}

TEST(MapAgentEvent, NothingForValuesWithoutAKnownType) {
  for (const char* text :
       {R"([1,2])", R"("message.delta")", "12", "null", R"({"delta":"x"})",
        R"({"event":5,"delta":"x"})", R"({"event":"Message.Delta","delta":"x"})",
        R"({"event":"message.delta"})", R"({"event":"message.delta","delta":42,"iteration":7})"}) {
    RunAccumulator acc{"kept", 3, 1};
    EXPECT_TRUE(map_agent_event(acc, "c", "r", Json::parse(text)).empty()) << text;
    EXPECT_EQ(acc.full_message, "kept") << text;
    EXPECT_EQ(acc.iteration, 3u) << text;
    EXPECT_EQ(acc.narration_count, 1u) << text;
  }
}

TEST(MapAgentEvent, OnlyDigitsAloneCountAsAnIteration) {
  // A string, a negative number, minus zero, a fraction or an exponent is no iteration.
  for (const char* iteration : {R"("2")", "-1", "-0", "2.0", "1e2", "18446744073709551616"}) {
    RunAccumulator acc{"Hi", 3, 0};
    const std::string text =
        std::string(R"({"event":"message.delta","delta":"!","iteration":)") + iteration + "}";
    const auto events = map_agent_event(acc, "c", "r", Json::parse(text));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload,
              R"({"chat_id":"c","delta":"!","fullMessage":"Hi!","iteration":3,"run_id":"r"})")
        << iteration;
  }
  RunAccumulator acc{"old", 3, 0};
  const auto events = map_agent_event(
      acc, "c", "r", Json::parse(R"({"event":"message.delta","delta":"","iteration":4})"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            R"({"chat_id":"c","delta":"","fullMessage":"","iteration":4,"run_id":"r"})");
}

TEST(MapAgentEvent, IterationBoundarySaturatesAndReportsTheMemberAsReceived) {
  RunAccumulator acc{"text", 5, 0};
  auto events = map_agent_event(
      acc, "c", "r",
      Json::parse(R"({"event":"iteration.boundary","iteration":18446744073709551615})"));
  EXPECT_EQ(acc.iteration, 18446744073709551615u);
  EXPECT_EQ(acc.full_message, "");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find(R"("iteration":18446744073709551615)"), std::string::npos);

  acc = RunAccumulator{"text", 5, 0};
  events = map_agent_event(acc, "c", "r", Json::parse(R"({"event":"iteration.boundary"})"));
  EXPECT_EQ(acc.iteration, 5u);
  EXPECT_EQ(acc.full_message, "");
  EXPECT_EQ(
      events[0].payload,
      R"({"chat_id":"c","event":{"event":"iteration.boundary"},"has_tools":null,"iteration":null,"reason":null,"run_id":"r","timestamp":null})");
}

TEST(MapAgentEvent, ActivityNarrationClearsCountsAndSetsTheIteration) {
  RunAccumulator acc{"text", 1, 2};
  const auto events = map_agent_event(
      acc, "c", "r",
      Json::parse(R"({"event":"activity.narration","iteration":6,"text":"t","step_id":"n"})"));
  EXPECT_EQ(acc.full_message, "");
  EXPECT_EQ(acc.narration_count, 3u);
  EXPECT_EQ(acc.iteration, 6u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "bxagent-run-activity-narration");
  EXPECT_EQ(
      events[0].payload,
      R"({"chat_id":"c","event":{"event":"activity.narration","iteration":6,"step_id":"n","text":"t"},"iteration":6,"run_id":"r","step_id":"n","text":"t","timestamp":null})");
}

TEST(MapAgentEvent, ToolStartedNarratesOnlyGatheredText) {
  // White space alone makes no narration and stays for a later run.completed.
  RunAccumulator acc{" \u3000\n", 3, 0};
  auto events =
      map_agent_event(acc, "c", "r", Json::parse(R"({"event":"tool.started","iteration":9})"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "bxagent-run-step-delta");
  EXPECT_NE(events[0].payload.find(R"("iteration":9)"), std::string::npos);
  events = map_agent_event(acc, "c", "r", Json::parse(R"({"event":"run.completed"})"));
  EXPECT_EQ(Json::parse(events[0].payload)["fullMessage"], " \u3000\n");

  // The narration uses the accumulator's iteration, the step delta the event's.
  acc = RunAccumulator{"  said  ", 3, 4};
  events = map_agent_event(acc, "c", "r", Json::parse(R"({"event":"tool.started","iteration":9})"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(
      events[0].payload,
      R"({"chat_id":"c","iteration":3,"run_id":"r","step_id":"narration_local_3_5","text":"said","timestamp":null})");
  EXPECT_NE(events[1].payload.find(R"("iteration":9)"), std::string::npos);
  EXPECT_EQ(acc.iteration, 3u);
  // A second tool.started right after has nothing gathered.
  EXPECT_EQ(map_agent_event(acc, "c", "r", Json::parse(R"({"event":"tool.started"})")).size(), 1u);
}

TEST(MapAgentEvent, StepCompletedFailsOnlyOnTrue) {
  const std::pair<const char*, const char*> cases[] = {
      {"true", "failed"},     {R"("true")", "completed"}, {"1", "completed"},
      {"false", "completed"}, {"null", "completed"},      {"{}", "completed"}};
  for (const auto& [error, status] : cases) {
    RunAccumulator acc;
    const auto events = map_agent_event(
        acc, "c", "r",
        Json::parse(std::string(R"({"event":"tool.completed","error":)") + error + "}"));
    ASSERT_EQ(events.size(), 1u);
    const Json payload = Json::parse(events[0].payload);
    EXPECT_EQ(payload["status"], status) << error;
    EXPECT_EQ(payload["error"], Json::parse(error));
  }
}

TEST(MapAgentEvent, SubagentStatusAndCompleteTakeStringsOnly) {
  RunAccumulator acc{"gathered", 0, 0};
  auto payload = [&](const char* text) {
    const auto events = map_agent_event(acc, "c", "r", Json::parse(text));
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? std::string() : events[0].payload;
  };
  EXPECT_EQ(
      payload(
          R"({"event":"subagent.status","run_id":"","parent_run_id":12,"status":"done","goal":"g"})"),
      R"({"chat_id":"c","goal":"g","parent_run_id":null,"role":null,"run_id":"","status":"done","summary":null})");
  EXPECT_EQ(
      payload(R"({"event":"subagent.status","run_id":12})"),
      R"({"chat_id":"c","goal":null,"parent_run_id":null,"role":null,"run_id":"r","status":"running","summary":null})");
  EXPECT_EQ(
      payload(R"({"event":"run.completed","output":""})"),
      R"({"chat_id":"c","duration_sec":null,"execution_trace":null,"fullMessage":"","run_id":"r","status":"completed"})");
  EXPECT_EQ(
      payload(R"({"event":"run.completed","output":5})"),
      R"({"chat_id":"c","duration_sec":null,"execution_trace":null,"fullMessage":"gathered","run_id":"r","status":"completed"})");
  EXPECT_EQ(acc.full_message, "gathered");
}

}  // namespace
}  // namespace brindlex
