#include "plugins/plugin_module.h"

#include <cctype>

namespace brindlex::plugin_modules {
namespace {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
          c == '_'))
      return false;
  return true;
}

CommandOutcome event_emit(PluginCall& call, ArgReader& args) {
  const auto event = args.required<std::string>("event");
  const auto payload = args.optional<Json>("payload");
  if (args.failed()) return args.outcome();
  if (!valid_event_name(event)) return CommandOutcome::failure("invalid event name: " + event);
  call.app->emit(event, payload ? to_json_text(*payload) : "null");
  return CommandOutcome::null();
}

CommandOutcome event_emit_to(PluginCall& call, ArgReader& args) {
  const auto target = args.required<Json>("target");
  const auto event = args.required<std::string>("event");
  const auto payload = args.optional<Json>("payload");
  if (args.failed()) return args.outcome();
  if (!valid_event_name(event)) return CommandOutcome::failure("invalid event name: " + event);
  std::optional<std::string> label;
  if (target.is_string()) {
    label = target.get<std::string>();
  } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
    label = target["label"].get<std::string>();
  } else if (!target.is_object()) {
    return CommandOutcome::failure("invalid event target");
  } else {
    const Json* kind = typed_member(args, "target", target, "kind", Json::value_t::string);
    if (args.failed()) return args.outcome();
    if (!kind || kind->get_ref<const std::string&>() != "Any")
      return CommandOutcome::failure("invalid event target");
  }
  std::string text = payload ? to_json_text(*payload) : "null";
  if (label)
    call.state.windowing->emit_to(*label, event, std::move(text));
  else
    call.app->emit(event, std::move(text));
  return CommandOutcome::null();
}

CommandOutcome event_listen(PluginCall& call, ArgReader& args) {
  const auto event = args.required<std::string>("event");
  if (args.failed()) return args.outcome();
  if (!valid_event_name(event)) return CommandOutcome::failure("invalid event name: " + event);
  // The page keeps its listeners itself: the layer only hands out their ids.
  std::lock_guard lock(call.state.mutex);
  const std::uint32_t id = call.state.next_listener++;
  return CommandOutcome::success(Json(id));
}

// Nothing to drop here; the arguments are still checked as those of any call.
CommandOutcome event_unlisten(PluginCall&, ArgReader& args) {
  args.required<std::string>("event");
  args.required<std::uint32_t>("eventId");
  if (args.failed()) return args.outcome();
  return CommandOutcome::null();
}

}  // namespace

void add_event_routes(PluginRoutes& routes) {
  routes.insert({
      {"event|emit", {event_emit}},
      {"event|emit_to", {event_emit_to}},
      {"event|listen", {event_listen}},
      {"event|unlisten", {event_unlisten}},
  });
}

}  // namespace brindlex::plugin_modules
