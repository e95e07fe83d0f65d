#include "plugins/plugins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "base/file_read.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "base/text.h"
#include "platform/app_paths.h"
#include "plugins/page_menus.h"
#include "shell/app_handle.h"
#include "shell/page_images.h"
#include "shell/plugin_host.h"
#include "workspace/fs_bridge.h"

namespace brindlex {
namespace fs = std::filesystem;

// A resource the page holds by id: a file read line by line, an update found by check, or an
// image.
struct PluginResource {
  std::mutex mutex;
  std::shared_ptr<const RgbaImage> image;
  std::optional<RegularFileLines> lines;
  std::optional<AvailableUpdate> update;
  std::optional<VerifiedUpdate> verified;
};

struct PluginLayer::State {
  State(UiCapability c, PluginLayerSettings s, std::shared_ptr<PluginHost> h,
        std::shared_ptr<UpdateHttp> http)
      : capability(std::move(c)),
        settings(std::move(s)),
        host(std::move(h)),
        updater(settings.updater, std::move(http)),
        menus(PageMenus::Hooks{
            host,
            [this] {
              std::lock_guard lock(mutex);
              return take_rid();
            },
            [this](std::uint32_t rid) -> std::shared_ptr<const RgbaImage> {
              auto found = resource(rid);
              return found ? found->image : nullptr;
            },
            [](std::function<void()> work) { Runtime::shared().spawn(std::move(work)); },
            settings.app.name, settings.app.version,
            [this](RgbaImage image) { return images.hold(std::move(image)); }}) {}

  const UiCapability capability;
  const PluginLayerSettings settings;
  const std::shared_ptr<PluginHost> host;
  const Updater updater;

  std::mutex mutex;
  std::uint32_t next_rid = kFirstPluginResourceId;
  std::map<std::uint32_t, std::shared_ptr<PluginResource>> resources;
  std::uint32_t next_listener = 1;
  std::set<std::uint32_t> listeners;
  // The pixels of every image the page holds, by handle or in a menu.
  const ImageBudget images;

  // Menus declared last: they hand out ids and look up images through the members above.
  PageMenus menus;

  // mutex held.
  std::uint32_t take_rid() {
    const std::uint32_t rid = next_rid++;
    if (next_rid == 0) next_rid = kFirstPluginResourceId;
    return rid;
  }
  std::uint32_t add_resource(std::shared_ptr<PluginResource> resource) {
    std::lock_guard lock(mutex);
    const std::uint32_t rid = take_rid();
    resources[rid] = std::move(resource);
    return rid;
  }
  std::shared_ptr<PluginResource> resource(std::uint32_t rid) {
    std::lock_guard lock(mutex);
    const auto found = resources.find(rid);
    return found == resources.end() ? nullptr : found->second;
  }
  bool remove_resource(std::uint32_t rid) {
    std::lock_guard lock(mutex);
    return resources.erase(rid) > 0;
  }
};

namespace {

using State = PluginLayer::State;

// What a module's command body gets.
struct PluginCall {
  State& state;
  std::string command;  // the module's command, as in "append"

  std::shared_ptr<AppHandle> app;
  std::string window_label;
  ReplyFn reply;
};

using PluginBody = CommandOutcome (*)(PluginCall& call, ArgReader& args);

CommandOutcome text_reply(std::string_view text) {
  return CommandOutcome::success_text(json_string_text(to_text_lossy(text)));
}

// ---- folders ----

// The page API's numbering of base folders.
Result<fs::path> base_directory(std::uint64_t directory, const AppFolders& folders) {
  auto env_dir = [](const char* variable, const char* fallback) -> Result<fs::path> {
    std::optional<fs::path> folder;
    if (fallback)
      folder = xdg_base_dir(variable, fallback);
    else if (const char* value = std::getenv(variable); value && value[0] == '/')
      folder = fs::path(value);
    if (!folder) return fail(std::string("the folder of ") + variable + " is not known");
    return *folder;
  };
  auto app_dir = [](const fs::path& folder) -> Result<fs::path> {
    if (folder.empty()) return fail("the application's folder is not known: no home folder");
    return folder;
  };
  switch (directory) {
    case 2:
      return env_dir("XDG_CACHE_HOME", ".cache");
    case 3:
      return env_dir("XDG_CONFIG_HOME", ".config");
    case 4:
    case 5:
      return env_dir("XDG_DATA_HOME", ".local/share");
    case 12: {
      const char* tmp = std::getenv("TMPDIR");
      return fs::path(tmp && tmp[0] == '/' ? tmp : "/tmp");
    }
    case 13:
      return app_dir(folders.config);
    case 14:
      return app_dir(folders.data);
    case 15:
      return app_dir(folders.local_data);
    case 16:
      return app_dir(folders.cache);
    case 17:
      return app_dir(folders.log);
    case 21: {
      const auto home = home_dir();
      if (!home) return fail("the folder of HOME is not known");
      return *home;
    }
    case 22:
      return env_dir("XDG_RUNTIME_DIR", nullptr);
    default:
      return fail("the base folder " + std::to_string(directory) + " is not known here");
  }
}

// The call's path: absolute as given, or below options.baseDir.
Result<fs::path> call_path(const std::string& path, const std::optional<Json>& options,
                           const AppFolders& folders) {
  if (path.find('\0') != std::string::npos) return fail(kNulInPathText);
  std::optional<std::uint64_t> base;
  if (options && options->is_object()) {
    const auto found = options->find("baseDir");
    if (found != options->end() && !found->is_null()) {
      if (!found->is_number_unsigned()) return fail("options.baseDir is not a folder number");
      base = found->get<std::uint64_t>();
    }
  }
  std::string given = path;
  if (given.starts_with("file://")) given.erase(0, 7);
  if (!base) {
    if (!fs::path(given).is_absolute()) return fail("path must be absolute: " + path);
    return fs::path(given);
  }
  auto folder = base_directory(*base, folders);
  if (!folder) return fail(folder.error());
  return *folder / given;
}

// ---- fs ----

Result<fs::path> scoped_path(PluginCall& call, ArgReader& args, const std::string& path,
                             const std::optional<Json>& options, FsReach reach = FsReach::Path) {
  (void)args;
  auto resolved = call_path(path, options, call.state.settings.folders);
  if (!resolved) return fail(resolved.error());
  const auto scope = call.state.capability.global_scopes.find("fs");
  if (scope == call.state.capability.global_scopes.end() ||
      !fs_scope_allows(scope->second, call.state.settings.folders, *resolved, reach))
    return fail("forbidden path: " + resolved->string());
  return resolved;
}

#define SCOPED_PATH(var)                                                   \
  auto path_arg = args.required<std::string>("path");                      \
  auto options = args.optional<Json>("options");                           \
  if (args.failed()) return args.outcome();                                \
  auto var##_result = scoped_path(call, args, path_arg, options);          \
  if (!var##_result) return CommandOutcome::failure(var##_result.error()); \
  const fs::path var = *var##_result

Result<std::string> read_whole_file(const fs::path& path) {
  return read_regular_file(path.string(), kMaxAppFileBytes);
}

// The file work of an fs command, once its path has passed the scope, runs on the blocking
// pool: nothing the page names can hold a worker.
CommandOutcome fs_work(PluginCall& call, std::function<CommandOutcome()> work) {
  reply_from_blocking_pool(Runtime::shared(), std::move(call.reply), std::move(work));
  return CommandOutcome::deferred();
}

CommandOutcome fs_exists(PluginCall& call, ArgReader& args) {
  SCOPED_PATH(path);
  return fs_work(call, [path] {
    struct stat info {};
    return CommandOutcome::success(Json(::stat(path.c_str(), &info) == 0));
  });
}

CommandOutcome fs_mkdir(PluginCall& call, ArgReader& args) {
  auto path_arg = args.required<std::string>("path");
  auto options = args.optional<Json>("options");
  if (args.failed()) return args.outcome();
  bool recursive = false;
  mode_t mode = 0777;
  if (options && options->is_object()) {
    if (const auto r = options->find("recursive"); r != options->end() && r->is_boolean())
      recursive = r->get<bool>();
    if (const auto m = options->find("mode"); m != options->end() && m->is_number_unsigned())
      mode = static_cast<mode_t>(m->get<std::uint64_t>() & 07777);
  }
  // A recursive call makes every missing folder on the way: each of them must be in scope.
  auto scoped =
      scoped_path(call, args, path_arg, options, recursive ? FsReach::MakeParents : FsReach::Path);
  if (!scoped) return CommandOutcome::failure(scoped.error());
  return fs_work(call, [path = *scoped, recursive, mode] {
    if (recursive) {
      // The parents get the default mode; the folder asked for gets the call's mode. An
      // existing folder is no error here.
      if (Status made = make_folder_path(path, mode); !made)
        return CommandOutcome::failure(made.error());
      return CommandOutcome::null();
    }
    if (::mkdir(path.c_str(), mode) != 0) return CommandOutcome::failure(last_os_error_text());
    return CommandOutcome::null();
  });
}

CommandOutcome fs_read_dir(PluginCall& call, ArgReader& args) {
  SCOPED_PATH(path);
  return fs_work(call, [path] {
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) return CommandOutcome::failure(os_error_text(error.value()));
    OrderedJson entries = OrderedJson::array();
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) return CommandOutcome::failure(os_error_text(error.value()));
      const auto link = it->symlink_status(error);
      const auto target = it->status(error);
      OrderedJson entry;
      entry["name"] = to_text_lossy(it->path().filename().string());
      entry["isDirectory"] = fs::is_directory(target);
      entry["isFile"] = fs::is_regular_file(target);
      entry["isSymlink"] = fs::is_symlink(link);
      entries.push_back(std::move(entry));
    }
    return CommandOutcome::success(entries);
  });
}

CommandOutcome fs_read_file(PluginCall& call, ArgReader& args) {
  SCOPED_PATH(path);
  return fs_work(call, [path] {
    auto bytes = read_whole_file(path);
    if (!bytes) return CommandOutcome::failure(bytes.error());
    // The reply is JSON text, so the bytes travel as an array of numbers.
    std::string text = "[";
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      if (i) text += ',';
      text += std::to_string(static_cast<unsigned char>((*bytes)[i]));
    }
    text += ']';
    return CommandOutcome::success_text(std::move(text));
  });
}

CommandOutcome fs_read_text_file(PluginCall& call, ArgReader& args) {
  SCOPED_PATH(path);
  return fs_work(call, [path] {
    auto bytes = read_whole_file(path);
    if (!bytes) return CommandOutcome::failure(bytes.error());
    return text_reply(*bytes);
  });
}

CommandOutcome fs_read_text_file_lines(PluginCall& call, ArgReader& args) {
  SCOPED_PATH(path);
  auto lines = RegularFileLines::open(path.string(), kMaxAppFileBytes);
  if (!lines) return CommandOutcome::failure(lines.error());
  auto resource = std::make_shared<PluginResource>();
  resource->lines.emplace(std::move(lines).value());
  return CommandOutcome::success(Json(call.state.add_resource(std::move(resource))));
}

CommandOutcome fs_read_text_file_lines_next(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  const auto resource = call.state.resource(rid);
  if (!resource || !resource->lines)
    return CommandOutcome::failure("no file is being read under id " + std::to_string(rid));
  std::lock_guard lock(resource->mutex);
  auto next = resource->lines->next();
  if (!next) return CommandOutcome::failure(next.error());
  if (!*next) {
    // At the end the reader is released: null says there are no more lines.
    call.state.remove_resource(rid);
    return CommandOutcome::null();
  }
  std::string& line = **next;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return text_reply(line);
}

// ---- path ----

CommandOutcome path_basename(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  const auto ext = args.optional<std::string>("ext");
  if (args.failed()) return args.outcome();
  std::string name = fs::path(path).lexically_normal().filename().string();
  if (name.empty() && !path.empty()) name = fs::path(path).parent_path().filename().string();
  if (name.empty() || name == "." || name == "..")
    return CommandOutcome::failure("the path " + path + " has no base name");
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
    name.resize(name.size() - ext->size());
  return text_reply(name);
}

CommandOutcome path_dirname(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  fs::path p(path);
  if (p.has_filename() == false && p.has_parent_path()) p = p.parent_path();
  if (!p.has_parent_path() || p == p.root_path())
    return CommandOutcome::failure("the path " + path + " has no parent folder");
  return text_reply(p.parent_path().string());
}

CommandOutcome path_extname(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  const std::string ext = fs::path(path).extension().string();
  if (ext.size() < 2) return CommandOutcome::failure("the path " + path + " has no extension");
  return text_reply(ext.substr(1));
}

CommandOutcome path_is_absolute(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  return CommandOutcome::success(Json(fs::path(path).is_absolute()));
}

// Lexically normal, without the trailing "/" that a final ".." leaves.
std::string plain(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text.empty() ? "." : text;
}

Result<fs::path> joined(const Json& paths) {
  if (!paths.is_array()) return fail("paths is not a list");
  fs::path out;
  for (const Json& part : paths) {
    if (!part.is_string()) return fail("paths holds a value that is not a text");
    out /= part.get<std::string>();
  }
  return out;
}

CommandOutcome path_join(PluginCall&, ArgReader& args) {
  const auto paths = args.required<Json>("paths");
  if (args.failed()) return args.outcome();
  auto out = joined(paths);
  if (!out) return CommandOutcome::failure(out.error());
  return text_reply(plain(*out));
}

CommandOutcome path_normalize(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  if (path.empty()) return text_reply(".");
  std::string normal = fs::path(path).lexically_normal().string();
  if (normal.size() > 1 && normal.ends_with('/') && !path.ends_with('/')) normal.pop_back();
  return text_reply(normal.empty() ? "." : normal);
}

CommandOutcome path_resolve(PluginCall&, ArgReader& args) {
  const auto paths = args.required<Json>("paths");
  if (args.failed()) return args.outcome();
  auto out = joined(paths);
  if (!out) return CommandOutcome::failure(out.error());
  std::error_code error;
  const fs::path absolute = fs::absolute(*out, error);
  if (error) return CommandOutcome::failure(os_error_text(error.value()));
  return text_reply(plain(absolute));
}

CommandOutcome path_resolve_directory(PluginCall& call, ArgReader& args) {
  const auto directory = args.required<std::uint64_t>("directory");
  const auto path = args.optional<std::string>("path");
  if (args.failed()) return args.outcome();
  auto folder = base_directory(directory, call.state.settings.folders);
  if (!folder) return CommandOutcome::failure(folder.error());
  return text_reply((path ? *folder / *path : *folder).string());
}

// ---- app ----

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
// Application-level page listeners serve platform events (a back button) that Linux has not.
CommandOutcome answer_null(PluginCall&, ArgReader&) { return CommandOutcome::null(); }

// ---- members of the page's objects ----

const char* expected_kind(Json::value_t type) {
  switch (type) {
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    default:
      return "a value";
  }
}

// The member name of object, an object that the page sent as the argument key, or nullptr
// when it is missing. Present with another type (null too), it fails the call on key, the way
// an argument of the wrong type does.
const Json* typed_member(ArgReader& args, std::string_view key, const Json& object,
                         const char* name, Json::value_t type) {
  const auto found = object.find(name);
  if (found == object.end()) return nullptr;
  if (found->type() != type) {
    args.fail(key, "invalid type: " + describe_json_value(*found) + ", expected " +
                       expected_kind(type) + " for `" + name + "`");
    return nullptr;
  }
  return &*found;
}

// ---- event ----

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
    call.state.host->emit_to(*label, event, std::move(text));
  else
    call.app->emit(event, std::move(text));
  return CommandOutcome::null();
}

CommandOutcome event_listen(PluginCall& call, ArgReader& args) {
  const auto event = args.required<std::string>("event");
  if (args.failed()) return args.outcome();
  if (!valid_event_name(event)) return CommandOutcome::failure("invalid event name: " + event);
  std::lock_guard lock(call.state.mutex);
  const std::uint32_t id = call.state.next_listener++;
  call.state.listeners.insert(id);
  return CommandOutcome::success(Json(id));
}

CommandOutcome event_unlisten(PluginCall& call, ArgReader& args) {
  const auto event = args.required<std::string>("event");
  const auto id = args.required<std::uint32_t>("eventId");
  if (args.failed()) return args.outcome();
  std::lock_guard lock(call.state.mutex);
  call.state.listeners.erase(id);
  return CommandOutcome::null();
}

// ---- dialog ----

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
        reply(CommandReply{true, json_string_text(labels[chosen])});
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
        if (!chosen) return reply(CommandReply{false, chosen.error()});
        if (chosen->empty()) return reply(CommandReply{true, "null"});
        Json out = multiple ? Json(*chosen) : Json(chosen->front());
        reply(CommandReply{true, to_json_text(out)});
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
        if (!chosen) return reply(CommandReply{false, chosen.error()});
        reply(CommandReply{true, *chosen ? json_string_text(**chosen) : "null"});
      });
  return CommandOutcome::deferred();
}

// ---- process ----

CommandOutcome process_exit(PluginCall& call, ArgReader& args) {
  const auto code = args.optional<std::int64_t>("code");
  if (args.failed()) return args.outcome();
  if (code && (*code < INT32_MIN || *code > INT32_MAX))
    return CommandOutcome::failure("exit code out of range");
  // The host only asks the loop to end, so the reply still leaves before it does.
  call.state.host->exit_app(static_cast<std::int32_t>(code.value_or(0)));
  return CommandOutcome::null();
}

CommandOutcome process_restart(PluginCall& call, ArgReader&) {
  call.state.host->restart_app();
  return CommandOutcome::null();
}

// ---- opener and shell ----

std::string file_url(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

CommandOutcome opener_open_url(PluginCall& call, ArgReader& args) {
  const auto url = args.required<std::string>("url");
  const auto with = args.optional<std::string>("with");
  if (args.failed()) return args.outcome();
  const auto scope = call.state.capability.global_scopes.find("opener");
  if (scope == call.state.capability.global_scopes.end() ||
      !opener_scope_allows(scope->second, url))
    return CommandOutcome::failure("Not allowed to open url " + url);
  // Naming the program would let the page start any program on the machine.
  if (with) return CommandOutcome::failure("opening with a named program is not supported");
  if (Status opened = call.app->open_url(url); !opened)
    return CommandOutcome::failure(opened.error());
  return CommandOutcome::null();
}

CommandOutcome opener_reveal_item_in_dir(PluginCall& call, ArgReader& args) {
  const auto path = args.optional<std::string>("path");
  const auto paths = args.optional<Json>("paths");
  if (args.failed()) return args.outcome();
  std::vector<std::string> items;
  if (path) items.push_back(*path);
  if (paths) {
    if (!paths->is_array()) return CommandOutcome::failure("paths is not a list");
    for (const Json& item : *paths) {
      if (!item.is_string())
        return CommandOutcome::failure("paths holds a value that is not a text");
      items.push_back(item.get<std::string>());
    }
  }
  if (items.empty()) return CommandOutcome::failure("no path to reveal");
  // Linux file managers have no common "select this item": we open its folder.
  std::set<fs::path> folders;
  for (const std::string& item : items) {
    if (item.find('\0') != std::string::npos) return CommandOutcome::failure(kNulInPathText);
    const fs::path p(item);
    if (!p.is_absolute()) return CommandOutcome::failure("path must be absolute: " + item);
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0) return CommandOutcome::failure(last_os_error_text());
    folders.insert(p.lexically_normal().parent_path());
  }
  for (const fs::path& folder : folders)
    if (Status opened = call.app->open_url(file_url(folder)); !opened)
      return CommandOutcome::failure(opened.error());
  return CommandOutcome::null();
}

// Whether text matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ as an ECMAScript search
// would, in one look at its first bytes: a regular-expression engine backtracks through
// \w+ and .+ recursively, once per character, and a long address ends the process.
bool shell_open_allowed(std::string_view text) {
  std::size_t start = 0;
  for (std::string_view prefix : {"mailto:", "tel:", "https://", "http://"}) {
    if (text.starts_with(prefix)) {
      start = prefix.size();
      break;
    }
  }
  if (start == 0 || text.size() < start + 2) return false;
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // \w+ takes at least one character; .+ then needs one more that is not a line end, which a
  // second word character always is.
  return word(text[start]) && text[start + 1] != '\n' && text[start + 1] != '\r';
}

CommandOutcome shell_open(PluginCall& call, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  const auto with = args.optional<std::string>("with");
  if (args.failed()) return args.outcome();
  if (!shell_open_allowed(path))
    return CommandOutcome::failure(
        "Not allowed to open " + path +
        ": it does not match ^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
  if (with) return CommandOutcome::failure("opening with a named program is not supported");
  if (Status opened = call.app->open_url(path); !opened)
    return CommandOutcome::failure(opened.error());
  return CommandOutcome::null();
}

// ---- updater ----

Result<UpdateCheckOptions> update_options(ArgReader& args) {
  const auto headers = args.optional<Json>("headers");
  const auto timeout = args.optional<std::uint64_t>("timeout");
  const auto target = args.optional<std::string>("target");
  const auto allow_downgrades = args.optional<bool>("allowDowngrades");
  UpdateCheckOptions options;
  if (args.failed()) return options;
  if (headers) {
    if (!headers->is_object()) return fail("headers is not an object");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return fail("the header " + name + " is not a text");
      const std::string text = value.get<std::string>();
      if (name.find_first_of("\r\n:") != std::string::npos ||
          text.find_first_of("\r\n") != std::string::npos)
        return fail("the header " + name + " is not a valid header");
      options.headers.emplace_back(name, text);
    }
  }
  if (timeout) options.timeout = std::chrono::milliseconds(*timeout);
  options.target = target;
  options.allow_downgrades = allow_downgrades.value_or(false);
  return options;
}

CommandOutcome updater_check(PluginCall& call, ArgReader& args) {
  auto options = update_options(args);
  if (args.failed()) return args.outcome();
  if (!options) return CommandOutcome::failure(options.error());
  auto found = call.state.updater.check(*options);
  if (!found) return CommandOutcome::failure(found.error());
  if (!*found) return CommandOutcome::null();
  const AvailableUpdate& update = **found;
  OrderedJson out;
  auto resource = std::make_shared<PluginResource>();
  resource->update = update;
  out["rid"] = call.state.add_resource(std::move(resource));
  out["currentVersion"] = update.current_version;
  out["version"] = update.version;
  out["date"] = update.date ? OrderedJson(*update.date) : OrderedJson(nullptr);
  out["body"] = update.body ? OrderedJson(*update.body) : OrderedJson(nullptr);
  out["rawJson"] = OrderedJson::parse(to_json_text(update.raw));
  return CommandOutcome::success(out);
}

Result<std::shared_ptr<PluginResource>> update_resource(PluginCall& call, std::uint32_t rid) {
  auto resource = call.state.resource(rid);
  if (!resource || !resource->update)
    return fail("no update is known under id " + std::to_string(rid));
  return resource;
}

Status download_into(PluginCall& call, PluginResource& resource,
                     const UpdateCheckOptions& options) {
  auto verified = call.state.updater.download(*resource.update, options);
  if (!verified) return fail(verified.error());
  resource.verified.emplace(std::move(verified).value());
  return Status::success();
}

CommandOutcome updater_download(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  auto options = update_options(args);
  if (args.failed()) return args.outcome();
  if (!options) return CommandOutcome::failure(options.error());
  auto resource = update_resource(call, rid);
  if (!resource) return CommandOutcome::failure(resource.error());
  std::lock_guard lock((*resource)->mutex);
  if (Status done = download_into(call, **resource, *options); !done)
    return CommandOutcome::failure(done.error());
  return CommandOutcome::null();
}

CommandOutcome updater_install(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  auto resource = update_resource(call, rid);
  if (!resource) return CommandOutcome::failure(resource.error());
  std::lock_guard lock((*resource)->mutex);
  if (!(*resource)->verified) return CommandOutcome::failure("the update has not been downloaded");
  if (Status installed = call.state.updater.install(*(*resource)->verified); !installed)
    return CommandOutcome::failure(installed.error());
  (*resource)->verified.reset();
  return CommandOutcome::null();
}

CommandOutcome updater_download_and_install(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  auto options = update_options(args);
  if (args.failed()) return args.outcome();
  if (!options) return CommandOutcome::failure(options.error());
  auto resource = update_resource(call, rid);
  if (!resource) return CommandOutcome::failure(resource.error());
  std::lock_guard lock((*resource)->mutex);
  if (Status done = download_into(call, **resource, *options); !done)
    return CommandOutcome::failure(done.error());
  if (Status installed = call.state.updater.install(*(*resource)->verified); !installed)
    return CommandOutcome::failure(installed.error());
  (*resource)->verified.reset();
  return CommandOutcome::null();
}

// ---- images ----

CommandOutcome image_resource(PluginCall& call, RgbaImage image) {
  auto held = call.state.images.hold(std::move(image));
  if (!held) return CommandOutcome::failure(held.error());
  auto resource = std::make_shared<PluginResource>();
  resource->image = std::move(held).value();
  return CommandOutcome::success(Json(call.state.add_resource(std::move(resource))));
}

// The bytes of an argument; fails the call on key when they are not bytes.
std::optional<std::vector<std::uint8_t>> bytes_arg(ArgReader& args, const char* key,
                                                   const Json& value) {
  auto bytes = bytes_from_json(value);
  if (!bytes) {
    args.fail(key, bytes.error());
    return std::nullopt;
  }
  return std::move(bytes).value();
}

CommandOutcome image_new(PluginCall& call, ArgReader& args) {
  const auto rgba = args.required<Json>("rgba");
  const auto width = args.required<std::uint32_t>("width");
  const auto height = args.required<std::uint32_t>("height");
  if (args.failed()) return args.outcome();
  auto bytes = bytes_arg(args, "rgba", rgba);
  if (!bytes) return args.outcome();
  auto image = image_from_rgba(std::move(bytes).value(), width, height);
  if (!image) return CommandOutcome::failure(image.error());
  return image_resource(call, std::move(image).value());
}

CommandOutcome image_from_bytes(PluginCall& call, ArgReader& args) {
  const auto encoded = args.required<Json>("bytes");
  if (args.failed()) return args.outcome();
  auto bytes = bytes_arg(args, "bytes", encoded);
  if (!bytes) return args.outcome();
  auto image = decode_image(*bytes);
  if (!image) return CommandOutcome::failure(image.error());
  return image_resource(call, std::move(image).value());
}

CommandOutcome image_from_path(PluginCall& call, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  auto image = read_image_file(path);
  if (!image) return CommandOutcome::failure(image.error());
  return image_resource(call, std::move(image).value());
}

Result<std::shared_ptr<const RgbaImage>> image_of(PluginCall& call, std::uint32_t rid) {
  auto resource = call.state.resource(rid);
  if (!resource || !resource->image)
    return fail("no image is known under id " + std::to_string(rid));
  return resource->image;
}

CommandOutcome image_rgba(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  auto image = image_of(call, rid);
  if (!image) return CommandOutcome::failure(image.error());
  // An array of byte values, written directly: the pixels of a large image are many.
  const auto& rgba = (*image)->rgba;
  std::string text;
  text.reserve(rgba.size() * 4 + 2);
  text += '[';
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(rgba[i]);
  }
  text += ']';
  return CommandOutcome::success_text(std::move(text));
}

CommandOutcome image_size(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  auto image = image_of(call, rid);
  if (!image) return CommandOutcome::failure(image.error());
  return CommandOutcome::success_text("{\"width\":" + std::to_string((*image)->width) +
                                      ",\"height\":" + std::to_string((*image)->height) + "}");
}

// ---- menus ----

CommandOutcome menu_command(PluginCall& call, ArgReader& args) {
  return call.state.menus.command(call.command, call.window_label, args);
}

// ---- resources ----

CommandOutcome resources_close(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  const bool closed = call.state.remove_resource(rid) || call.state.menus.close(rid);
  if (!closed)
    return CommandOutcome::failure("no resource is known under id " + std::to_string(rid));
  return CommandOutcome::null();
}

// ---- the display side ----

CommandOutcome forward(CoreModule module, std::string_view command, PluginCall& call,
                       ArgReader& args) {
  Json payload = Json::object();
  if (!parse_json(args.payload_text(), payload) || !payload.is_object()) payload = Json::object();
  auto answer = call.state.host->core_command(module, command, call.window_label, payload);
  if (!answer) return CommandOutcome::failure(answer.error());
  return CommandOutcome::success_text(std::move(answer).value());
}

struct Route {
  PluginBody body = nullptr;
  std::optional<CoreModule> forward_to;  // display work, answered by the PluginHost
};

const std::unordered_map<std::string, Route>& routes() {
  static const std::unordered_map<std::string, Route> table = [] {
    std::unordered_map<std::string, Route> t = {
        {"app|bundle_type", {app_bundle_type}},
        {"app|identifier", {app_identifier}},
        {"app|name", {app_name}},
        {"app|register_listener", {answer_null}},
        {"app|remove_listener", {answer_null}},
        {"app|supports_multiple_windows", {app_supports_multiple_windows}},
        {"app|toolkit_version", {app_toolkit_version}},
        {"app|version", {app_version}},
        {"dialog|message", {dialog_message}},
        {"dialog|open", {dialog_open}},
        {"dialog|save", {dialog_save}},
        {"event|emit", {event_emit}},
        {"event|emit_to", {event_emit_to}},
        {"event|listen", {event_listen}},
        {"event|unlisten", {event_unlisten}},
        {"fs|exists", {fs_exists}},
        {"fs|mkdir", {fs_mkdir}},
        {"fs|read_dir", {fs_read_dir}},
        {"fs|read_file", {fs_read_file}},
        {"fs|read_text_file", {fs_read_text_file}},
        {"fs|read_text_file_lines", {fs_read_text_file_lines}},
        {"fs|read_text_file_lines_next", {fs_read_text_file_lines_next}},
        {"image|from_bytes", {image_from_bytes}},
        {"image|from_path", {image_from_path}},
        {"image|new", {image_new}},
        {"image|rgba", {image_rgba}},
        {"image|size", {image_size}},
        {"opener|open_url", {opener_open_url}},
        {"opener|reveal_item_in_dir", {opener_reveal_item_in_dir}},
        {"path|basename", {path_basename}},
        {"path|dirname", {path_dirname}},
        {"path|extname", {path_extname}},
        {"path|is_absolute", {path_is_absolute}},
        {"path|join", {path_join}},
        {"path|normalize", {path_normalize}},
        {"path|resolve", {path_resolve}},
        {"path|resolve_directory", {path_resolve_directory}},
        {"process|exit", {process_exit}},
        {"process|restart", {process_restart}},
        {"resources|close", {resources_close}},
        {"shell|open", {shell_open}},
        {"updater|check", {updater_check}},
        {"updater|download", {updater_download}},
        {"updater|download_and_install", {updater_download_and_install}},
        {"updater|install", {updater_install}},
        // Linux has no developer tools in our web views and no tray: success, nothing done.
        {"webview|internal_toggle_devtools", {answer_null}},
    };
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
      if (name.starts_with("menu|") && PageMenus::is_command(name.substr(5)))
        t[name] = Route{menu_command};
    }
    return t;
  }();
  return table;
}

void run_plugin_task(State& state, const Route& route, const std::string& name,
                     CommandRequest& request, const CommandEnv& env) {
  const std::string command = name.substr(name.find('|') + 1);
  ArgReader args(command, request);
  PluginCall call{state, command, env.app, request.window_label, std::move(request.reply)};
  CommandOutcome outcome =
      route.forward_to ? forward(*route.forward_to, command, call, args) : route.body(call, args);
  switch (outcome.kind()) {
    case CommandOutcome::Kind::Success:
      call.reply(CommandReply{true, outcome.text()});
      break;
    case CommandOutcome::Kind::Failure:
      call.reply(CommandReply{false, outcome.text()});
      break;
    case CommandOutcome::Kind::Deferred:
      break;
  }
}

}  // namespace

PluginLayer::PluginLayer(UiCapability capability, PluginLayerSettings settings,
                         std::shared_ptr<PluginHost> host, std::shared_ptr<UpdateHttp> http)
    : state_(std::make_shared<State>(std::move(capability), std::move(settings), std::move(host),
                                     std::move(http))) {}

PluginLayer::~PluginLayer() = default;

const UiCapability& PluginLayer::capability() const { return state_->capability; }

void handle_plugin_call(PluginLayer& layer, CommandRequest request, PageOrigin origin,
                        const CommandEnv& env) {
  const std::shared_ptr<State> state = layer.state_;
  if (Status allowed =
          check_plugin_access(state->capability, request.command, request.window_label, origin);
      !allowed) {
    request.reply(CommandReply{false, allowed.error()});
    return;
  }
  const std::string name = request.command.substr(std::string_view("plugin:").size());
  const auto found = routes().find(name);
  if (found == routes().end()) {
    // Granted but not served here: no module of that name.
    request.reply(CommandReply{false, "Command " + request.command + " not found"});
    return;
  }
  const Route* route = &found->second;
  auto owned = std::make_shared<CommandRequest>(std::move(request));
  env.runtime->spawn(
      [state, route, name, owned, env] { run_plugin_task(*state, *route, name, *owned, env); });
}

}  // namespace brindlex
