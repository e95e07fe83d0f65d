#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "base/watch_channel.h"
#include "platform/http_client.h"
#include "shell/command.h"

namespace brindlex {

// The run keys of the runs whose task has not ended.
struct InflightRuns {
  std::mutex mutex;
  std::set<std::string> keys;
};

// Holds a run's claim on its key; the claim goes when the guard does, however the run ends.
class InflightRunGuard {
 public:
  InflightRunGuard() = default;
  // key may be empty: the run claimed nothing.
  InflightRunGuard(std::string key, std::shared_ptr<InflightRuns> runs)
      : key_(std::move(key)), runs_(std::move(runs)) {}
  InflightRunGuard(InflightRunGuard&& other) noexcept = default;
  InflightRunGuard& operator=(InflightRunGuard&& other) noexcept {
    if (this != &other) {
      release_inflight_key();
      key_ = std::move(other.key_);
      runs_ = std::move(other.runs_);
    }
    return *this;
  }
  ~InflightRunGuard() { release_inflight_key(); }

  // Takes the key out of the set; releasing twice, or a key already gone, does nothing.
  void release_inflight_key();

 private:
  std::string key_;
  std::shared_ptr<InflightRuns> runs_;
};

// The agent client: its HTTP client, the abort sender of each chat's latest run and the run
// keys in flight. The two locks are never held together nor across a wait.
struct BxagentState {
  // The client limits every request to 1800 s in all; when that client cannot be made, one
  // with default settings (no limit) takes its place, and when neither can, the process stops.
  BxagentState();
  explicit BxagentState(std::shared_ptr<HttpClient> http_client);
  ~BxagentState();
  BxagentState(const BxagentState&) = delete;
  BxagentState& operator=(const BxagentState&) = delete;

  std::shared_ptr<HttpClient> client;
  std::mutex runs_mutex;
  // Chat id to the abort sender of its latest run; kept after the run ends.
  std::unordered_map<std::string, WatchSender<bool>> runs;
  std::shared_ptr<InflightRuns> inflight_runs = std::make_shared<InflightRuns>();
};

// Starts a chat's agent run: {data: {chat_id, url, body, run_id?, headers?, actualSessionId?,
// access_token?, syncUrl?, device_pid?} or the nine as an array} -> null at once (no new run
// for a live run's key); emits "bxagent-run-*". Errors: ArgReader's ("missing field `{name}`").
CommandOutcome bxagent_run_request(BxagentState& state, CommandContext& ctx, ArgReader& args);

// Signals the abort to the chat's latest run: {chatId: string} -> true when the chat had one
// (one still going ends with "bxagent-run-error" "Run aborted by user"), false when not or
// when it was aborted already. Errors: ArgReader's only.
CommandOutcome bxagent_abort_run(BxagentState& state, CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
