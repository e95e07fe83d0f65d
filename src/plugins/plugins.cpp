#include "plugins/plugins.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "plugins/plugin_module.h"

namespace brindlex {
namespace {

using plugin_modules::add_app_routes;
using plugin_modules::add_dialog_routes;
using plugin_modules::add_event_routes;
using plugin_modules::add_fs_routes;
using plugin_modules::add_image_routes;
using plugin_modules::add_menu_routes;
using plugin_modules::add_opener_routes;
using plugin_modules::add_path_routes;
using plugin_modules::add_process_routes;
using plugin_modules::add_resources_routes;
using plugin_modules::add_tray_routes;
using plugin_modules::add_updater_routes;
using plugin_modules::add_webview_routes;
using plugin_modules::add_window_routes;
using plugin_modules::PluginCall;
using plugin_modules::PluginRoutes;
using plugin_modules::Route;
using State = PluginLayer::State;

const PluginRoutes& routes() {
  static const PluginRoutes table = [] {
    PluginRoutes t;
    add_app_routes(t);
    add_dialog_routes(t);
    add_event_routes(t);
    add_fs_routes(t);
    add_image_routes(t);
    add_opener_routes(t);
    add_path_routes(t);
    add_process_routes(t);
    add_resources_routes(t);
    add_updater_routes(t);
    add_webview_routes(t);
    add_window_routes(t);
    add_tray_routes(t);
    add_menu_routes(t);
    return t;
  }();
  return table;
}

void run_plugin_task(State& state, const Route& route, const std::string& name,
                     CommandRequest& request, const CommandEnv& env) {
  const std::string command = name.substr(name.find('|') + 1);
  ArgReader args(command, request);
  PluginCall call{state, command, env.app, request.window_label, std::move(request.reply)};
  send_outcome(route.body(call, args), call.reply);
}

}  // namespace

PluginLayer::PluginLayer(UiCapability capability, PluginLayerSettings settings,
                         std::shared_ptr<PluginHost> host, std::shared_ptr<Windowing> windowing,
                         std::shared_ptr<UpdateHttp> http)
    : state_(std::make_shared<State>(std::move(capability), std::move(settings), std::move(host),
                                     std::move(windowing), std::move(http))) {}

PluginLayer::~PluginLayer() = default;

const UiCapability& PluginLayer::capability() const { return state_->capability; }

void handle_plugin_call(PluginLayer& layer, CommandRequest request, PageOrigin origin,
                        const CommandEnv& env) {
  const std::shared_ptr<State> state = layer.state_;
  if (Status allowed =
          check_plugin_access(state->capability, request.command, request.window_label, origin);
      !allowed) {
    request.reply(CommandReply::failure(allowed.error()));
    return;
  }
  const std::string name = request.command.substr(std::string_view("plugin:").size());
  const auto found = routes().find(name);
  if (found == routes().end()) {
    // Granted but not served here: no module of that name.
    request.reply(CommandReply::failure("Command " + request.command + " not found"));
    return;
  }
  const Route* route = &found->second;
  auto owned = std::make_shared<CommandRequest>(std::move(request));
  env.runtime->spawn(
      [state, route, name, owned, env] { run_plugin_task(*state, *route, name, *owned, env); });
}

}  // namespace brindlex
