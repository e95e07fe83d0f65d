#include "plugins/plugin_module.h"

namespace brindlex::plugin_modules {
namespace {

CommandOutcome resources_close(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  const bool closed = call.state.remove_resource(rid) || call.state.menus.close(rid);
  if (!closed)
    return CommandOutcome::failure("no resource is known under id " + std::to_string(rid));
  return CommandOutcome::null();
}

}  // namespace

void add_resources_routes(PluginRoutes& routes) {
  routes.insert({
      {"resources|close", {resources_close}},
  });
}

}  // namespace brindlex::plugin_modules
