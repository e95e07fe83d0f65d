// The agent server's events as the run maps them: each line of the input is the data of one
// event, in order, over one run's accumulator. Every page event must be valid JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_events.h"
#include "json_mutator.h"

namespace {

using namespace brindlex;

const brindlex::fuzz::JsonWords& words() {
  static const brindlex::fuzz::JsonWords w{
      {"event",
       "delta",
       "iteration",
       "text",
       "step_id",
       "timestamp",
       "tool",
       "preview",
       "args",
       "duration",
       "error",
       "status",
       "result",
       "role",
       "goal",
       "summary",
       "parent_run_id",
       "duration_sec",
       "execution_trace",
       "fullMessage",
       "message"},
      {"message.delta", "activity.narration", "iteration.boundary", "tool.started",
       "tool.completed", "tool.failed", "run.completed", "run.failed", "run.error",
       "subagent.status", "step.delta", "running", "completed", "failed", "", "x"}};
  return w;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RunAccumulator acc;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : lines_of(input)) {
    const MappedAgentEvent mapped = map_agent_event_data(acc, "chat", "run", line);
    for (const PageEvent& event : mapped.events) {
      Json payload;
      if (!parse_json(event.payload, payload)) {
        std::fprintf(stderr, "%s: the payload is not JSON: %s\n", event.name.c_str(),
                     event.payload.c_str());
        std::abort();
      }
    }
    if (mapped.error) break;  // the run ends here
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::size_t pick = rng() % lines.size();
  if (rng() % 6 == 0) {
    lines.insert(lines.begin() + static_cast<long>(pick), lines[pick]);
  } else if (rng() % 4 == 0 || !brindlex::fuzz::mutate_json(lines[pick], rng, words())) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  if (out.size() > max_size) return size;
  std::copy(out.begin(), out.end(), data);
  return out.size();
}
