#include "command_harness.h"

#include <stdexcept>

#include "app/page_call.h"

namespace brindlex::testing {

CommandHarness::CommandHarness()
    : app(std::make_shared<FakeAppHandle>()), states(std::make_unique<ManagedStates>()) {
  env.runtime = &Runtime::shared();
  env.states = states.get();
  env.app = app;
}

CommandHarness::~CommandHarness() = default;

CommandReply CommandHarness::send(CommandRequest request) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto replies = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  request.reply = [promise, replies](CommandReply reply) {
    if (replies->fetch_add(1) == 0)
      promise->set_value(std::move(reply));
    else
      throw std::logic_error("a command replied twice");
  };
  handle_page_call(std::move(request), env);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    throw std::runtime_error("no reply within 60 s");
  return future.get();
}

CommandReply CommandHarness::call(const std::string& command, const std::string& payload_json,
                                  const std::string& window_label) {
  CommandRequest request;
  request.command = command;
  request.payload = payload_json;
  request.window_label = window_label;
  return send(std::move(request));
}

CommandReply CommandHarness::call_bytes(const std::string& command, const std::string& bytes) {
  CommandRequest request;
  request.command = command;
  request.payload = bytes;
  request.bytes_payload = true;
  request.window_label = "main";
  return send(std::move(request));
}

}  // namespace brindlex::testing
