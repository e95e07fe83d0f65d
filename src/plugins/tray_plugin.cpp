#include "plugins/plugin_module.h"

namespace brindlex::plugin_modules {

// Linux has no tray here: every granted tray command succeeds and does nothing.
void add_tray_routes(PluginRoutes& t) {
  for (const auto& [key, grants] : build_ui_capability().allowed) {
    const std::string name = key.substr(std::string_view("plugin:").size());
    if (name.starts_with("tray|")) t[name] = Route{answer_null};
  }
}

}  // namespace brindlex::plugin_modules
