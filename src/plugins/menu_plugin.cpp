#include "plugins/plugin_module.h"

namespace brindlex::plugin_modules {
namespace {

CommandOutcome menu_command(PluginCall& call, ArgReader& args) {
  return call.state.menus.command(call.command, call.window_label, args);
}

}  // namespace

void add_menu_routes(PluginRoutes& t) {
  for (const auto& [key, grants] : build_ui_capability().allowed) {
    const std::string name = key.substr(std::string_view("plugin:").size());
    if (name.starts_with("menu|") && PageMenus::is_command(name.substr(5)))
      t[name] = Route{menu_command};
  }
}

}  // namespace brindlex::plugin_modules
