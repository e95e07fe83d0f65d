#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/bxagent.h"
#include "base/json.h"
#include "base/watch_channel.h"
#include "platform/http_client.h"
#include "shell/app_handle.h"

namespace brindlex {

// Everything one run needs, handed over by the run request.
struct AgentRunParams {
  std::shared_ptr<AppHandle> app;
  InflightRunGuard guard;
  std::string url;
  std::string chat_id;
  std::optional<std::string> session_id;
  std::optional<std::string> access_token;
  std::optional<std::string> sync_url;
  Json body;
  std::vector<std::pair<std::string, std::string>> headers;  // for the POST only
  std::shared_ptr<HttpClient> client;
  WatchReceiver<bool> abort;
};

// Carries one run from its POST to the end of its event stream on the client's loop thread,
// relaying page events through params.app; returns at once. The run key is released however
// the run ends.
void run_agent_stream(AgentRunParams params);

// "{base}/runs/{run_id}/events", the base being url without its trailing "/" and "/runs".
std::string agent_events_url(std::string_view url, std::string_view run_id);

// The largest POST reply that is read; a longer one counts as no reply body.
inline constexpr std::size_t kMaxRunReplyBytes = 16 * 1024 * 1024;

}  // namespace brindlex
