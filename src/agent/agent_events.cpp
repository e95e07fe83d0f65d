#include "agent/agent_events.h"

#include <limits>
#include <optional>

#include "base/text.h"

namespace brindlex {
namespace {

const Json kNull;

// The member as parsed, null when absent.
const Json& copy_of(const Json& event, const char* key) {
  const auto it = event.find(key);
  return it == event.end() ? kNull : *it;
}

// The member when it is a string, else null.
Json string_or_null(const Json& event, const char* key) {
  const Json& value = copy_of(event, key);
  return value.is_string() ? value : Json();
}

// The member when it is digits alone that fit in 64 bits.
std::optional<std::uint64_t> unsigned_member(const Json& event, const char* key) {
  const Json& value = copy_of(event, key);
  if (!is_unsigned_integer(value)) return std::nullopt;
  return value.get<std::uint64_t>();
}

Json base_payload(std::string_view chat_id, std::string_view run_id) {
  Json payload = Json::object();
  payload["chat_id"] = std::string(chat_id);
  payload["run_id"] = std::string(run_id);
  return payload;
}

PageEvent page_event(const char* name, const Json& payload) {
  return PageEvent{name, to_json_text(payload)};
}

std::vector<PageEvent> message_delta(RunAccumulator& acc, std::string_view chat_id,
                                     std::string_view run_id, const Json& event) {
  const Json& delta = copy_of(event, "delta");
  if (!delta.is_string()) return {};
  if (const auto n = unsigned_member(event, "iteration"); n && *n != acc.iteration) {
    acc.full_message.clear();
    acc.iteration = *n;
  }
  acc.full_message += delta.get_ref<const std::string&>();
  Json payload = base_payload(chat_id, run_id);
  payload["delta"] = delta;
  payload["fullMessage"] = acc.full_message;
  payload["iteration"] = acc.iteration;
  return {page_event("bxagent-run-message-delta", payload)};
}

std::vector<PageEvent> activity_narration(RunAccumulator& acc, std::string_view chat_id,
                                          std::string_view run_id, const Json& event) {
  acc.full_message.clear();
  ++acc.narration_count;
  if (const auto n = unsigned_member(event, "iteration")) acc.iteration = *n;
  Json payload = base_payload(chat_id, run_id);
  payload["event"] = event;
  payload["iteration"] = acc.iteration;
  payload["step_id"] = copy_of(event, "step_id");
  payload["text"] = copy_of(event, "text");
  payload["timestamp"] = copy_of(event, "timestamp");
  return {page_event("bxagent-run-activity-narration", payload)};
}

std::vector<PageEvent> iteration_boundary(RunAccumulator& acc, std::string_view chat_id,
                                          std::string_view run_id, const Json& event) {
  acc.full_message.clear();
  if (const auto n = unsigned_member(event, "iteration")) {
    acc.iteration = *n == std::numeric_limits<std::uint64_t>::max() ? *n : *n + 1;
  }
  Json payload = base_payload(chat_id, run_id);
  payload["event"] = event;
  payload["has_tools"] = copy_of(event, "has_tools");
  payload["iteration"] = copy_of(event, "iteration");
  payload["reason"] = copy_of(event, "reason");
  payload["timestamp"] = copy_of(event, "timestamp");
  return {page_event("bxagent-run-iteration-boundary", payload)};
}

std::vector<PageEvent> tool_started(RunAccumulator& acc, std::string_view chat_id,
                                    std::string_view run_id, const Json& event) {
  std::vector<PageEvent> out;
  const std::string gathered(trim_unicode(acc.full_message));
  if (!gathered.empty()) {
    acc.full_message.clear();
    ++acc.narration_count;
    Json narration = base_payload(chat_id, run_id);
    narration["iteration"] = acc.iteration;
    narration["step_id"] = "narration_local_" + std::to_string(acc.iteration) + "_" +
                           std::to_string(acc.narration_count);
    narration["text"] = gathered;
    narration["timestamp"] = copy_of(event, "timestamp");
    out.push_back(page_event("bxagent-run-activity-narration", narration));
  }
  Json payload = base_payload(chat_id, run_id);
  payload["args"] = copy_of(event, "preview");
  payload["event"] = event;
  payload["iteration"] = unsigned_member(event, "iteration").value_or(acc.iteration);
  payload["preview"] = copy_of(event, "preview");
  payload["status"] = "running";
  payload["step_id"] = copy_of(event, "step_id");
  payload["timestamp"] = copy_of(event, "timestamp");
  payload["tool_name"] = copy_of(event, "tool");
  out.push_back(page_event("bxagent-run-step-delta", payload));
  return out;
}

std::vector<PageEvent> tool_completed(std::string_view chat_id, std::string_view run_id,
                                      const Json& event) {
  const Json& error = copy_of(event, "error");
  Json payload = base_payload(chat_id, run_id);
  payload["duration"] = copy_of(event, "duration");
  payload["error"] = error;
  payload["event"] = event;
  payload["result"] = copy_of(event, "result");
  payload["status"] = error.is_boolean() && error.get<bool>() ? "failed" : "completed";
  payload["step_id"] = copy_of(event, "step_id");
  payload["timestamp"] = copy_of(event, "timestamp");
  return {page_event("bxagent-run-step-completed", payload)};
}

std::vector<PageEvent> subagent_status(std::string_view chat_id, std::string_view run_id,
                                       const Json& event) {
  const Json& own_run_id = copy_of(event, "run_id");
  const Json& status = copy_of(event, "status");
  Json payload = Json::object();
  payload["chat_id"] = std::string(chat_id);
  payload["goal"] = string_or_null(event, "goal");
  payload["parent_run_id"] = string_or_null(event, "parent_run_id");
  payload["role"] = string_or_null(event, "role");
  payload["run_id"] = own_run_id.is_string() ? own_run_id : Json(std::string(run_id));
  payload["status"] = status.is_string() ? status : Json("running");
  payload["summary"] = string_or_null(event, "summary");
  return {page_event("bxagent-run-subagent-status", payload)};
}

std::vector<PageEvent> run_completed(const RunAccumulator& acc, std::string_view chat_id,
                                     std::string_view run_id, const Json& event) {
  const Json& output = copy_of(event, "output");
  Json payload = base_payload(chat_id, run_id);
  payload["duration_sec"] = copy_of(event, "duration_sec");
  payload["execution_trace"] = copy_of(event, "execution_trace");
  payload["fullMessage"] = output.is_string() ? output : Json(acc.full_message);
  payload["status"] = "completed";
  return {page_event("bxagent-run-complete", payload)};
}

}  // namespace

std::vector<PageEvent> map_agent_event(RunAccumulator& acc, std::string_view chat_id,
                                       std::string_view run_id, const Json& event) {
  if (!event.is_object()) return {};
  const auto type_it = event.find("event");
  if (type_it == event.end() || !type_it->is_string()) return {};
  const std::string& type = type_it->get_ref<const std::string&>();
  if (type == "message.delta") return message_delta(acc, chat_id, run_id, event);
  if (type == "activity.narration") return activity_narration(acc, chat_id, run_id, event);
  if (type == "iteration.boundary") return iteration_boundary(acc, chat_id, run_id, event);
  if (type == "tool.started") return tool_started(acc, chat_id, run_id, event);
  if (type == "tool.completed") return tool_completed(chat_id, run_id, event);
  if (type == "subagent.status") return subagent_status(chat_id, run_id, event);
  if (type == "run.completed") return run_completed(acc, chat_id, run_id, event);
  return {};
}

MappedAgentEvent map_agent_event_data(RunAccumulator& acc, std::string_view chat_id,
                                      std::string_view run_id, std::string_view data) {
  MappedAgentEvent out;
  Json value;
  switch (parse_json_bounded(data, value)) {
    case JsonParse::Ok:
      out.events = map_agent_event(acc, chat_id, run_id, value);
      break;
    case JsonParse::TooDeep:
      out.error = "Malformed event from the agent server: " + json_too_deep_text();
      break;
    case JsonParse::Invalid:
      break;  // not JSON: skipped
  }
  return out;
}

}  // namespace brindlex
