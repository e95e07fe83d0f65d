#pragma once

// What the plugin layer's modules share: the layer's state, the call a command body gets and
// the route table each module adds its commands to. Only the plugin layer includes this.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/file_read.h"
#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "base/text.h"
#include "platform/app_paths.h"
#include "plugins/capability.h"
#include "plugins/page_menus.h"
#include "plugins/plugins.h"
#include "plugins/updater.h"
#include "shell/app_handle.h"
#include "shell/command.h"
#include "shell/page_images.h"
#include "shell/plugin_host.h"
#include "shell/windowing.h"

namespace brindlex {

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
        std::shared_ptr<Windowing> w, std::shared_ptr<UpdateHttp> http)
      : capability(std::move(c)),
        settings(std::move(s)),
        host(std::move(h)),
        windowing(std::move(w)),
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
  const std::shared_ptr<Windowing> windowing;
  const Updater updater;

  std::mutex mutex;
  std::uint32_t next_rid = kFirstPluginResourceId;
  std::map<std::uint32_t, std::shared_ptr<PluginResource>> resources;
  std::uint32_t next_listener = 1;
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

namespace plugin_modules {

namespace fs = std::filesystem;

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

struct Route {
  PluginBody body = nullptr;
};

// One row of a module's table: the command's name, as the page sends it after the module's.
struct NamedPluginCommand {
  std::string_view name;
  PluginBody body;
};

// By "module|command", as the page names it after "plugin:".
using PluginRoutes = std::unordered_map<std::string, Route>;

// Each module adds its own commands to the table.
void add_app_routes(PluginRoutes& routes);
void add_dialog_routes(PluginRoutes& routes);
void add_event_routes(PluginRoutes& routes);
void add_fs_routes(PluginRoutes& routes);
void add_image_routes(PluginRoutes& routes);
void add_opener_routes(PluginRoutes& routes);
void add_path_routes(PluginRoutes& routes);
void add_process_routes(PluginRoutes& routes);
void add_resources_routes(PluginRoutes& routes);
void add_updater_routes(PluginRoutes& routes);
void add_webview_routes(PluginRoutes& routes);
void add_window_routes(PluginRoutes& routes);
// These two add the granted commands of their prefixes, so they come after the others.
void add_tray_routes(PluginRoutes& routes);
void add_menu_routes(PluginRoutes& routes);

CommandOutcome text_reply(std::string_view text);

// Success, nothing done: for commands that have nothing to do on Linux.
CommandOutcome answer_null(PluginCall&, ArgReader&);

// The member name of object, an object that the page sent as the argument key, or nullptr
// when it is missing. Present with another type (null too), it fails the call on key, the way
// an argument of the wrong type does.
const Json* typed_member(ArgReader& args, std::string_view key, const Json& object,
                         const char* name, Json::value_t type);

// The page API's numbering of base folders.
Result<fs::path> base_directory(std::uint64_t directory, const AppFolders& folders);

// The call's path: absolute as given, or below options.baseDir.
Result<fs::path> call_path(const std::string& path, const std::optional<Json>& options,
                           const AppFolders& folders);

// ---- shared by the window and webview modules ----

// Runs a window or web-view body. The page API sends these commands an object; a payload
// that reads as none (bytes, text that is no JSON) counts as an empty one, as it always has.
template <PluginBody body>
CommandOutcome with_window_args(PluginCall& call, ArgReader& args) {
  // Only an unreadable payload fails a read of any value.
  (void)args.optional<Json>("label");
  if (!args.failed()) return body(call, args);
  const CommandRequest empty;
  ArgReader none(call.command, empty);
  return body(call, none);
}

// The window or web view a command is about: the one the page names, else the calling one.
std::string target_label(const PluginCall& call, ArgReader& args);

Json position_json(const PhysicalPosition& position);
Json size_json(const PhysicalSize& size);

// window|create, and webview|create_webview_window: a window with its web view.
CommandOutcome window_create(PluginCall& call, ArgReader& args);

}  // namespace plugin_modules
}  // namespace brindlex
