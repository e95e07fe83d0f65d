#include "plugins/plugin_module.h"
#include "plugins/window_commands.h"

#include "shell/window_options.h"

namespace brindlex {
namespace plugin_modules {
namespace {

CommandOutcome webview_not_found() { return CommandOutcome::failure("webview not found"); }

CommandOutcome webview_get_all_webviews(PluginCall& call, ArgReader&) {
  Windowing& windowing = *call.state.windowing;
  Json views = Json::array();
  // A window's own web view goes under the window's label; placed ones follow.
  for (const std::string& window : windowing.window_labels())
    views.push_back(Json{{"label", window}, {"windowLabel", window}});
  for (const PlacedWebView& view : windowing.placed_webviews())
    views.push_back(Json{{"label", view.label}, {"windowLabel", view.window_label}});
  return CommandOutcome::success(views);
}

CommandOutcome webview_create_webview(PluginCall& call, ArgReader& args) {
  const auto window = args.optional<Json>("windowLabel");
  if (!window || !window->is_string()) {
    args.fail("windowLabel", "a string is expected");
    return args.outcome();
  }
  const auto options = args.optional<Json>("options");
  Result<ChildWebViewSettings> settings =
      child_webview_settings_from(options.value_or(Json(nullptr)));
  if (!settings) return CommandOutcome::failure(settings.error());
  if (Status created = call.state.windowing->create_webview(window->get<std::string>(), *settings);
      !created)
    return CommandOutcome::failure(created.error());
  return CommandOutcome::null();
}

CommandOutcome webview_size(PluginCall& call, ArgReader& args) {
  const auto facts = call.state.windowing->webview_facts(target_label(call, args));
  if (!facts) return webview_not_found();
  return CommandOutcome::success(size_json(facts->size));
}

CommandOutcome webview_position(PluginCall& call, ArgReader& args) {
  const auto facts = call.state.windowing->webview_facts(target_label(call, args));
  if (!facts) return webview_not_found();
  return CommandOutcome::success(position_json(facts->position));
}

// The page has its answer at once; the dialog follows.
CommandOutcome webview_print(PluginCall& call, ArgReader& args) {
  if (!call.state.windowing->print_webview(target_label(call, args))) return webview_not_found();
  return CommandOutcome::null();
}

constexpr NamedPluginCommand kCommands[] = {
    {"create_webview", with_window_args<webview_create_webview>},
    // A window with its web view: the window module's create.
    {"create_webview_window", with_window_args<window_create>},
    {"get_all_webviews", webview_get_all_webviews},
    {"print", with_window_args<webview_print>},
    {"webview_position", with_window_args<webview_position>},
    {"webview_size", with_window_args<webview_size>},
    // Linux has no developer tools in our web views: success, nothing done.
    {"internal_toggle_devtools", answer_null},
};

}  // namespace

void add_webview_routes(PluginRoutes& routes) {
  for (const NamedPluginCommand& command : kCommands)
    routes["webview|" + std::string(command.name)] = Route{command.body};
}

}  // namespace plugin_modules

std::vector<std::string_view> webview_command_names() {
  std::vector<std::string_view> names;
  for (const auto& command : plugin_modules::kCommands) names.push_back(command.name);
  return names;
}

}  // namespace brindlex
