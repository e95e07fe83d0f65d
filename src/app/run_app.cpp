#include "app/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <string>
#include <utility>

#include "app/assets.h"
#include "app/menu.h"
#include "app/migration.h"
#include "app/page_call.h"
#include "app/run_events.h"
#include "app/window.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "platform/update_http.h"
#include "plugins/capability.h"
#include "plugins/plugin_scripts.h"
#include "plugins/plugins.h"
#include "plugins/updater.h"
#include "shell/windowing.h"

namespace brindlex {
namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// The plugin layer for the process, or nothing when the shell has no display side for it:
// the page's plugin calls are then refused. A folder of the application that cannot be found
// (no home folder) refuses only the file calls that need it.
PluginLayer* build_plugin_layer(WebViewShell& shell, const AppConfiguration& config) {
  std::shared_ptr<PluginHost> host = shell.plugin_host();
  std::shared_ptr<Windowing> windowing = shell.windowing();
  if (!host || !windowing) return nullptr;
  AppFolders folders = app_folders_for(config.identifier);
  if (folders.config.empty() || folders.data.empty() || folders.cache.empty() ||
      folders.log.empty())
    std::fprintf(stderr, "the application's folders cannot all be found: no home folder\n");
  PluginLayerSettings settings{
      AppInfo{config.product_name, config.version, config.identifier,
              /* the shell layer ships with the application: */ config.version},
      std::move(folders), config.updater};
  // Lives as long as the process: page calls and their tasks hold on to it to the end.
  return new PluginLayer(build_ui_capability(), std::move(settings), std::move(host),
                         std::move(windowing), make_curl_update_http());
}

// Page calls wait here until the set-up hook has returned. Main thread only.
struct PageCallGate {
  bool open = false;
  std::deque<CommandRequest> held;
};

}  // namespace

AppAssembly application_assembly(ManagedStates& states) {
  AppAssembly assembly;
  assembly.media_policy = grant_media_permission;
  assembly.menu_builder = build_app_menu;
  assembly.menu_event_handlers.push_back(
      [&states](AppHandle& app, std::string_view id) { handle_menu_event(app, states, id); });
  assembly.setup_hook = migrate_legacy_data;
  assembly.run_event_handler = [&states](AppHandle& app, const RunEvent& event) {
    handle_run_event(app, states, event);
  };
  return assembly;
}

Status run_on_configuration_thread(const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0)
    return fail("unable to create thread with 8MiB stack: " + os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attributes, kConfigurationStackBytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          pthread_setname_np(pthread_self(), "configuration");
          (*static_cast<const std::function<void()>*>(data))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (rc != 0) return fail("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  return Status::success();
}

int start_app(WebViewShell& shell, AppAssembly assembly, ManagedStates& states,
              const GeneratedContext& context) {
  std::shared_ptr<AppHandle> app = shell.handle();
  CommandEnv env{&Runtime::shared(), &states, app};
  env.plugins = build_plugin_layer(shell, context.config);

  WebViewShellSetup setup;
  setup.application_id = context.config.identifier;
  setup.product_name = context.config.product_name;
  setup.page_scheme = context.config.security.page_scheme;
  setup.media_policy = assembly.media_policy;
  setup.default_window_icon_rgba = context.default_window_icon_rgba;
  if (env.plugins) {
    setup.page_scripts = {std::string(opener_page_script()), std::string(dialog_page_script()),
                          std::string(shell_page_script())};
  }
  const AssetTable* assets = context.assets;
  const std::string policy = context.config.content_security_policy;
  setup.serve_page = [assets, policy](std::string_view url_path) -> Result<ServedAsset> {
    if (!assets) return fail("asset not found: " + std::string(url_path));
    return serve_asset_request(*assets, policy, url_path);
  };
  if (assembly.menu_builder) {
    Result<MenuNode> menu = assembly.menu_builder(*app, context.package);
    if (!menu) stop("error while building brindlex desktop application: " + menu.error());
    setup.menu = std::move(*menu);
  }
  setup.menu_event = [handlers = assembly.menu_event_handlers](AppHandle& handle,
                                                               std::string_view id) {
    for (const MenuEventHandler& handler : handlers) handler(handle, id);
  };
  auto gate = std::make_shared<PageCallGate>();
  setup.page_call = [gate, env](CommandRequest request) {
    if (!gate->open) {
      gate->held.push_back(std::move(request));
      return;
    }
    handle_page_call(std::move(request), env);
  };

  if (Status built = shell.build(std::move(setup)); !built)
    stop("error while building brindlex desktop application: " + built.error());

  RunEventHandler run_event_handler = assembly.run_event_handler;
  auto on_ready = [&, gate, env, app] {
    for (const WindowSettings& window : context.config.windows) {
      if (!window.create) continue;
      if (Status created = app->create_window(window); !created)
        stop("Failed to setup app: " + created.error());
    }
    if (assembly.setup_hook) {
      if (Status hooked = assembly.setup_hook(*app); !hooked)
        stop("Failed to setup app: " + hooked.error());
    }
    if (run_event_handler) run_event_handler(*app, RunEvent{RunEventKind::Ready});
    gate->open = true;
    while (!gate->held.empty()) {
      CommandRequest request = std::move(gate->held.front());
      gate->held.pop_front();
      handle_page_call(std::move(request), env);
    }
  };
  return shell.run(on_ready, run_event_handler);
}

void run_app(WebViewShell& shell) {
  // The services' states, in their order, for the life of the process.
  auto* states = new ManagedStates();
  AppAssembly assembly = application_assembly(*states);

  std::optional<GeneratedContext> context;
  Status thread = run_on_configuration_thread([&context] {
    try {
      context = build_generated_context(embedded_asset_table());
    } catch (const std::exception& error) {
      stop(std::string("failed to build the configuration: ") + error.what());
    }
  });
  if (!thread) stop(thread.error());

  std::exit(start_app(shell, std::move(assembly), *states, *context));
}

}  // namespace brindlex
