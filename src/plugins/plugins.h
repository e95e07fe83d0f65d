#pragma once

#include <memory>
#include <string>

#include "plugins/capability.h"
#include "plugins/updater.h"
#include "shell/command.h"

namespace brindlex {

class PluginHost;
class UpdateHttp;
class Windowing;

// What the core modules report about the application.
struct AppInfo {
  std::string name;             // "Brindlex"
  std::string version;          // "1.1.12"
  std::string identifier;       // "com.brindlex.app"
  std::string toolkit_version;  // the shell's own version
};

struct PluginLayerSettings {
  AppInfo app;
  AppFolders folders;  // behind the fs scope's variables and the path module's folders
  UpdaterSettings updater;
};

// The shell's built-in modules and its plugins, as the page reaches them through
// "plugin:{module}|{command}" calls. Built once at start-up and shared by every call.
class PluginLayer {
 public:
  // host: the dialogs and the page's menus; windowing: the window and web-view commands.
  PluginLayer(UiCapability capability, PluginLayerSettings settings,
              std::shared_ptr<PluginHost> host, std::shared_ptr<Windowing> windowing,
              std::shared_ptr<UpdateHttp> http);
  ~PluginLayer();
  PluginLayer(const PluginLayer&) = delete;
  PluginLayer& operator=(const PluginLayer&) = delete;

  const UiCapability& capability() const;

  struct State;

 private:
  friend void handle_plugin_call(PluginLayer& layer, CommandRequest request, PageOrigin origin,
                                 const CommandEnv& env);
  std::shared_ptr<State> state_;
};

// Answers one "plugin:" call. The permission set is checked first, on the calling thread:
// a refused call is answered "Command {name} not allowed by ACL" and no module sees it.
// An allowed call runs as a task on env.runtime and replies once through request.reply.
void handle_plugin_call(PluginLayer& layer, CommandRequest request, PageOrigin origin,
                        const CommandEnv& env);

// The first of the resource ids that the plugin layer hands out (file line readers, updates,
// images, menus and their items); one counter for all, so an id names one resource only.
inline constexpr std::uint32_t kFirstPluginResourceId = 1;

}  // namespace brindlex
