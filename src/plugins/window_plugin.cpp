#include "plugins/plugin_module.h"
#include "plugins/window_commands.h"

#include <algorithm>

#include "shell/window_options.h"

namespace brindlex {
namespace plugin_modules {
namespace {

CommandOutcome window_not_found() { return CommandOutcome::failure("window not found"); }

Json monitor_json(const std::optional<MonitorFacts>& monitor) {
  if (!monitor) return nullptr;
  return Json{{"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
              {"position", position_json(monitor->position)},
              {"scaleFactor", static_cast<double>(monitor->scale_factor)},
              {"size", size_json(monitor->size)},
              {"workArea", Json{{"position", position_json(monitor->work_area_position)},
                                {"size", size_json(monitor->work_area_size)}}}};
}

// ---- what a window is: one fact of its snapshot each ----

struct FactCommand {
  std::string_view name;
  Json (*answer)(const WindowFacts& facts);
};

constexpr FactCommand kFactCommands[] = {
    {"title", [](const WindowFacts& f) { return Json(f.title); }},
    {"is_focused", [](const WindowFacts& f) { return Json(f.focused); }},
    {"is_maximized", [](const WindowFacts& f) { return Json(f.maximized); }},
    {"is_minimized", [](const WindowFacts& f) { return Json(f.minimized); }},
    {"is_fullscreen", [](const WindowFacts& f) { return Json(f.fullscreen); }},
    {"is_always_on_top", [](const WindowFacts& f) { return Json(f.always_on_top); }},
    {"is_visible", [](const WindowFacts& f) { return Json(f.visible); }},
    {"is_resizable", [](const WindowFacts& f) { return Json(f.resizable); }},
    // A window that may be resized may be maximized too.
    {"is_maximizable", [](const WindowFacts& f) { return Json(f.resizable); }},
    {"is_minimizable", [](const WindowFacts&) { return Json(true); }},
    {"is_decorated", [](const WindowFacts& f) { return Json(f.decorated); }},
    {"is_closable", [](const WindowFacts& f) { return Json(f.closable); }},
    {"is_enabled", [](const WindowFacts& f) { return Json(f.enabled); }},
    {"scale_factor",
     [](const WindowFacts& f) { return Json(static_cast<double>(f.scale_factor)); }},
    {"inner_position", [](const WindowFacts& f) { return position_json(f.inner_position); }},
    {"outer_position", [](const WindowFacts& f) { return position_json(f.outer_position); }},
    {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
    {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
    {"current_monitor", [](const WindowFacts& f) { return monitor_json(f.monitor); }},
};

CommandOutcome window_fact(PluginCall& call, ArgReader& args) {
  const auto facts = call.state.windowing->window_facts(target_label(call, args));
  if (!facts) return window_not_found();
  for (const FactCommand& command : kFactCommands)
    if (command.name == call.command) return CommandOutcome::success(command.answer(*facts));
  return CommandOutcome::failure("not supported on this platform");
}

// ---- what is done to a window ----

struct ActionCommand {
  std::string_view name;
  WindowAction action;
};

constexpr ActionCommand kActionCommands[] = {
    {"close", WindowAction::Close},
    {"maximize", WindowAction::Maximize},
    {"unmaximize", WindowAction::Unmaximize},
    {"toggle_maximize", WindowAction::ToggleMaximize},
    {"minimize", WindowAction::Minimize},
    {"set_focus", WindowAction::Focus},
    {"start_dragging", WindowAction::StartDragging},
};

CommandOutcome action_outcome(WindowActionResult result) {
  switch (result) {
    case WindowActionResult::Done:
      break;
    case WindowActionResult::WindowNotFound:
      return window_not_found();
    case WindowActionResult::PointerNotKnown:
      return CommandOutcome::failure("the pointer position is not known");
  }
  return CommandOutcome::null();
}

CommandOutcome window_action(PluginCall& call, ArgReader& args) {
  const std::string label = target_label(call, args);
  for (const ActionCommand& command : kActionCommands)
    if (command.name == call.command)
      return action_outcome(call.state.windowing->act_on_window(label, command.action));
  return CommandOutcome::failure("not supported on this platform");
}

// ---- the rest ----

// The plugin's title rule: the window of that label, the title as the page gave it. An
// unknown window is reported before a title that is no string.
CommandOutcome window_set_title(PluginCall& call, ArgReader& args) {
  Windowing& windowing = *call.state.windowing;
  const std::string label = target_label(call, args);
  const auto value = args.optional<Json>("value");
  if (!value || !value->is_string()) {
    const std::vector<std::string> labels = windowing.window_labels();
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return window_not_found();
    args.fail("value", "a string is expected");
    return args.outcome();
  }
  return action_outcome(windowing.set_title(label, value->get<std::string>()));
}

// The title bar's double click only toggles a window that may be resized.
CommandOutcome window_internal_toggle_maximize(PluginCall& call, ArgReader& args) {
  const std::string label = target_label(call, args);
  const auto facts = call.state.windowing->window_facts(label);
  if (!facts) return window_not_found();
  if (!facts->resizable) return CommandOutcome::null();
  return action_outcome(call.state.windowing->act_on_window(label, WindowAction::ToggleMaximize));
}

CommandOutcome window_get_all_windows(PluginCall& call, ArgReader&) {
  return CommandOutcome::success(Json(call.state.windowing->window_labels()));
}

// The display's primary monitor; a display that names none gives its first.
CommandOutcome window_primary_monitor(PluginCall& call, ArgReader&) {
  std::optional<MonitorFacts> primary = call.state.windowing->primary_monitor();
  if (!primary) {
    std::vector<MonitorFacts> monitors = call.state.windowing->monitors();
    if (!monitors.empty()) primary = std::move(monitors.front());
  }
  return CommandOutcome::success(monitor_json(primary));
}

CommandOutcome window_available_monitors(PluginCall& call, ArgReader&) {
  Json monitors = Json::array();
  for (const MonitorFacts& monitor : call.state.windowing->monitors())
    monitors.push_back(monitor_json(monitor));
  return CommandOutcome::success(monitors);
}

CommandOutcome window_monitor_from_point(PluginCall& call, ArgReader& args) {
  const auto x = args.optional<Json>("x");
  const auto y = args.optional<Json>("y");
  if (!x || !x->is_number() || !y || !y->is_number())
    return CommandOutcome::failure("invalid args: x and y are required numbers");
  return CommandOutcome::success(monitor_json(call.state.windowing->monitor_at(
      window_coordinate(x->get<double>()), window_coordinate(y->get<double>()))));
}

CommandOutcome window_cursor_position(PluginCall& call, ArgReader&) {
  const auto position = call.state.windowing->cursor_position();
  if (!position) return CommandOutcome::failure("the pointer position is not known");
  return CommandOutcome::success(position_json(*position));
}

CommandOutcome window_theme(PluginCall& call, ArgReader&) {
  return CommandOutcome::success(
      Json(call.state.windowing->theme() == Theme::Dark ? "dark" : "light"));
}

constexpr NamedPluginCommand kOtherCommands[] = {
    {"set_title", with_window_args<window_set_title>},
    {"internal_toggle_maximize", with_window_args<window_internal_toggle_maximize>},
    {"get_all_windows", window_get_all_windows},
    {"create", with_window_args<window_create>},
    {"primary_monitor", window_primary_monitor},
    {"available_monitors", window_available_monitors},
    {"monitor_from_point", with_window_args<window_monitor_from_point>},
    {"cursor_position", window_cursor_position},
    {"theme", window_theme},
    // Mobile and macOS notions: nothing to tell here.
    {"activity_name", answer_null},
    {"scene_identifier", answer_null},
};

}  // namespace

std::string target_label(const PluginCall& call, ArgReader& args) {
  const auto named = args.optional<Json>("label");
  return named && named->is_string() ? named->get<std::string>() : call.window_label;
}

Json position_json(const PhysicalPosition& position) {
  return Json{{"x", position.x}, {"y", position.y}};
}

Json size_json(const PhysicalSize& size) {
  return Json{{"width", size.width}, {"height", size.height}};
}

CommandOutcome window_create(PluginCall& call, ArgReader& args) {
  const auto options = args.optional<Json>("options");
  Result<WindowSettings> settings = window_settings_from(options.value_or(Json(nullptr)));
  if (!settings) return CommandOutcome::failure(settings.error());
  if (Status created = call.state.windowing->create_window(*settings); !created)
    return CommandOutcome::failure(created.error());
  return CommandOutcome::null();
}

void add_window_routes(PluginRoutes& routes) {
  for (const FactCommand& command : kFactCommands)
    routes["window|" + std::string(command.name)] = Route{with_window_args<window_fact>};
  for (const ActionCommand& command : kActionCommands)
    routes["window|" + std::string(command.name)] = Route{with_window_args<window_action>};
  for (const NamedPluginCommand& command : kOtherCommands)
    routes["window|" + std::string(command.name)] = Route{command.body};
}

}  // namespace plugin_modules

std::vector<std::string_view> window_command_names() {
  using namespace plugin_modules;
  std::vector<std::string_view> names;
  for (const FactCommand& command : kFactCommands) names.push_back(command.name);
  for (const ActionCommand& command : kActionCommands) names.push_back(command.name);
  for (const NamedPluginCommand& command : kOtherCommands) names.push_back(command.name);
  return names;
}

}  // namespace brindlex
