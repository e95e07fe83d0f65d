#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/managed_states.h"
#include "base/json.h"
#include "base/runtime.h"
#include "fake_app_handle.h"
#include "shell/command.h"

namespace brindlex::testing {

// Calls commands through the real page-call entry and frame, against a fake AppHandle, and
// waits for the one reply.
class CommandHarness {
 public:
  CommandHarness();
  ~CommandHarness();

  // Sends payload_json (JSON text of the argument object) as window_label's call.
  CommandReply call(const std::string& command, const std::string& payload_json = "{}",
                    const std::string& window_label = "main");
  CommandReply call(const std::string& command, const char* payload_json,
                    const std::string& window_label = "main") {
    return call(command, std::string(payload_json), window_label);
  }
  CommandReply call(const std::string& command, const Json& args,
                    const std::string& window_label = "main") {
    return call(command, to_json_text(args), window_label);
  }
  // A call with a raw byte payload.
  CommandReply call_bytes(const std::string& command, const std::string& bytes);

  // Sends a request as built by the caller (its reply is replaced).
  CommandReply send(CommandRequest request);

  std::shared_ptr<FakeAppHandle> app;
  std::unique_ptr<ManagedStates> states;
  CommandEnv env;
};

}  // namespace brindlex::testing
