#include "plugins/plugin_module.h"

namespace brindlex::plugin_modules {
namespace {

CommandOutcome app_bundle_type(PluginCall&, ArgReader&) { return CommandOutcome::null(); }
CommandOutcome app_identifier(PluginCall& call, ArgReader&) {
  return text_reply(call.state.settings.app.identifier);
}
CommandOutcome app_name(PluginCall& call, ArgReader&) {
  return text_reply(call.state.settings.app.name);
}
CommandOutcome app_version(PluginCall& call, ArgReader&) {
  return text_reply(call.state.settings.app.version);
}
CommandOutcome app_toolkit_version(PluginCall& call, ArgReader&) {
  return text_reply(call.state.settings.app.toolkit_version);
}
CommandOutcome app_supports_multiple_windows(PluginCall&, ArgReader&) {
  return CommandOutcome::success(Json(true));
}

}  // namespace

void add_app_routes(PluginRoutes& routes) {
  routes.insert({
      {"app|bundle_type", {app_bundle_type}},
      {"app|identifier", {app_identifier}},
      {"app|name", {app_name}},
      // Application-level page listeners serve platform events (a back button) that Linux has
      // not.
      {"app|register_listener", {answer_null}},
      {"app|remove_listener", {answer_null}},
      {"app|supports_multiple_windows", {app_supports_multiple_windows}},
      {"app|toolkit_version", {app_toolkit_version}},
      {"app|version", {app_version}},
  });
}

}  // namespace brindlex::plugin_modules
