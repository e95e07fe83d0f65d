#include "plugins/plugin_module.h"

namespace brindlex::plugin_modules {

CommandOutcome forward(CoreModule module, std::string_view command, PluginCall& call,
                       ArgReader& args) {
  Json payload = Json::object();
  if (!parse_json(args.payload_text(), payload) || !payload.is_object()) payload = Json::object();
  auto answer = call.state.host->core_command(module, command, call.window_label, payload);
  if (!answer) return CommandOutcome::failure(answer.error());
  return CommandOutcome::success_text(std::move(answer).value());
}

void add_display_routes(PluginRoutes& t) {
  t.insert({
      // Linux has no developer tools in our web views and no tray: success, nothing done.
      {"webview|internal_toggle_devtools", {answer_null}},
  });
  for (std::string_view module : {"window", "webview"}) {
    const CoreModule target = module == "window" ? CoreModule::Window : CoreModule::Webview;
    const std::string prefix = std::string(module) + "|";
    for (const auto& [key, grants] : build_ui_capability().allowed) {
      const std::string name = key.substr(std::string_view("plugin:").size());
      if (name.starts_with(prefix) && !t.contains(name)) t[name] = Route{nullptr, target};
    }
  }
  for (const auto& [key, grants] : build_ui_capability().allowed) {
    const std::string name = key.substr(std::string_view("plugin:").size());
    if (name.starts_with("tray|")) t[name] = Route{answer_null};
  }
}

}  // namespace brindlex::plugin_modules
