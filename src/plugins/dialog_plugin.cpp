#include "plugins/plugin_module.h"

namespace brindlex::plugin_modules {
namespace {

CommandOutcome dialog_message(PluginCall& call, ArgReader& args) {
  const auto message = args.required<std::string>("message");
  const auto title = args.optional<std::string>("title");
  const auto kind = args.optional<std::string>("kind");
  const auto buttons = args.optional<std::string>("buttons");
  if (args.failed()) return args.outcome();
  MessageDialogSpec spec;
  spec.window_label = call.window_label;
  spec.title = title.value_or(call.state.settings.app.name);
  spec.message = message;
  if (kind && *kind == "warning")
    spec.kind = MessageKind::Warning;
  else if (kind && *kind == "error")
    spec.kind = MessageKind::Error;
  else if (kind && *kind != "info")
    return CommandOutcome::failure("unknown dialog kind " + *kind);
  const std::string choice = buttons.value_or("Ok");
  if (choice == "Ok")
    spec.buttons = {"Ok"};
  else if (choice == "OkCancel")
    spec.buttons = {"Ok", "Cancel"};
  else if (choice == "YesNo")
    spec.buttons = {"Yes", "No"};
  else if (choice == "YesNoCancel")
    spec.buttons = {"Yes", "No", "Cancel"};
  else
    return CommandOutcome::failure("unknown dialog buttons " + choice);
  auto labels = spec.buttons;
  call.state.host->show_message(
      std::move(spec), [reply = std::move(call.reply), labels](std::optional<std::size_t> index) {
        // Dismissing the dialog is its last answer: Cancel, No, or Ok for a lone button.
        const std::size_t chosen = index && *index < labels.size() ? *index : labels.size() - 1;
        reply(CommandReply::success(json_string_text(labels[chosen])));
      });
  return CommandOutcome::deferred();
}

Result<FileDialogSpec> file_dialog_spec(PluginCall& call, ArgReader& args,
                                        const std::optional<Json>& options) {
  FileDialogSpec spec;
  spec.window_label = call.window_label;
  if (!options) return spec;
  if (!options->is_object()) return fail("options is not an object");
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = options->find(key);
    return found != options->end() && found->is_string() ? found->get<std::string>()
                                                         : std::optional<std::string>{};
  };
  auto flag = [&](const char* key) {
    const Json* found = typed_member(args, "options", *options, key, Json::value_t::boolean);
    return found && found->get<bool>();
  };
  spec.title = text("title").value_or("");
  spec.default_path = text("defaultPath");
  spec.multiple = flag("multiple");
  spec.directory = flag("directory");
  if (const auto filters = options->find("filters"); filters != options->end()) {
    if (!filters->is_array()) return fail("options.filters is not a list");
    for (const Json& filter : *filters) {
      if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array())
        return fail("a filter needs a name and a list of extensions");
      const Json* name = typed_member(args, "options", filter, "name", Json::value_t::string);
      FileFilter out{name ? name->get<std::string>() : std::string(), {}};
      for (const Json& ext : filter["extensions"])
        if (ext.is_string()) out.extensions.push_back(ext.get<std::string>());
      spec.filters.push_back(std::move(out));
    }
  }
  if (args.failed()) return fail(args.error());
  return spec;
}

CommandOutcome dialog_open(PluginCall& call, ArgReader& args) {
  const auto options = args.optional<Json>("options");
  if (args.failed()) return args.outcome();
  auto spec = file_dialog_spec(call, args, options);
  if (!spec) return CommandOutcome::failure(spec.error());
  const bool multiple = spec->multiple;
  call.state.host->show_open_dialog(
      std::move(spec).value(),
      [reply = std::move(call.reply), multiple](Result<std::vector<std::string>> chosen) {
        if (!chosen) return reply(CommandReply::failure(chosen.error()));
        if (chosen->empty()) return reply(CommandReply::success("null"));
        Json out = multiple ? Json(*chosen) : Json(chosen->front());
        reply(CommandReply::success(to_json_text(out)));
      });
  return CommandOutcome::deferred();
}

CommandOutcome dialog_save(PluginCall& call, ArgReader& args) {
  const auto options = args.optional<Json>("options");
  if (args.failed()) return args.outcome();
  auto spec = file_dialog_spec(call, args, options);
  if (!spec) return CommandOutcome::failure(spec.error());
  call.state.host->show_save_dialog(
      std::move(spec).value(),
      [reply = std::move(call.reply)](Result<std::optional<std::string>> chosen) {
        if (!chosen) return reply(CommandReply::failure(chosen.error()));
        reply(CommandReply::success(*chosen ? json_string_text(**chosen) : "null"));
      });
  return CommandOutcome::deferred();
}

}  // namespace

void add_dialog_routes(PluginRoutes& routes) {
  routes.insert({
      {"dialog|message", {dialog_message}},
      {"dialog|open", {dialog_open}},
      {"dialog|save", {dialog_save}},
  });
}

}  // namespace brindlex::plugin_modules
