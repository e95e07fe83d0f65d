#include "plugins/plugin_module.h"

#include <cstdint>

namespace brindlex::plugin_modules {
namespace {

CommandOutcome process_exit(PluginCall& call, ArgReader& args) {
  const auto code = args.optional<std::int64_t>("code");
  if (args.failed()) return args.outcome();
  if (code && (*code < INT32_MIN || *code > INT32_MAX))
    return CommandOutcome::failure("exit code out of range");
  // The shell only asks the loop to end, so the reply still leaves before it does.
  call.state.windowing->quit(static_cast<std::int32_t>(code.value_or(0)));
  return CommandOutcome::null();
}

CommandOutcome process_restart(PluginCall& call, ArgReader&) {
  call.state.windowing->restart();
  return CommandOutcome::null();
}

}  // namespace

void add_process_routes(PluginRoutes& routes) {
  routes.insert({
      {"process|exit", {process_exit}},
      {"process|restart", {process_restart}},
  });
}

}  // namespace brindlex::plugin_modules
