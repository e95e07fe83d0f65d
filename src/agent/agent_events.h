#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace brindlex {

// What one run has gathered from its server events so far.
struct RunAccumulator {
  std::string full_message;           // message text since the last reset
  std::uint64_t iteration = 0;        // the run's current iteration
  std::uint64_t narration_count = 0;  // narrations seen, the server's and our own
};

// One event for the page: its name and its payload as compact JSON text, keys sorted.
struct PageEvent {
  std::string name;
  std::string payload;
};

// Turns one server event into at most two page events, updating the run's accumulator. A
// pure function: no clock, no I/O, no failure. Server events of an unknown type, and values
// that are not objects, give nothing.
std::vector<PageEvent> map_agent_event(RunAccumulator& acc, std::string_view chat_id,
                                       std::string_view run_id, const Json& event);

// What one server event's data, as it arrived, gives the page.
struct MappedAgentEvent {
  std::vector<PageEvent> events;
  // Set for data nested deeper than kMaxJsonDepth: the run ends with its error event.
  std::optional<std::string> error;
};

// map_agent_event over the JSON text of one event. Data that is not JSON gives nothing.
MappedAgentEvent map_agent_event_data(RunAccumulator& acc, std::string_view chat_id,
                                      std::string_view run_id, std::string_view data);

}  // namespace brindlex
