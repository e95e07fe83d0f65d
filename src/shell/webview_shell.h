#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app_handle.h"
#include "shell/command.h"
#include "shell/page_protocol.h"
#include "shell/served_asset.h"
#include "shell/shell_hooks.h"
#include "shell/window_settings.h"

namespace brindlex {

class PluginHost;
class Windowing;

// Serves one request of the page scheme from the URL's path (still percent-encoded).
using PageServer = std::function<Result<ServedAsset>(std::string_view url_path)>;

// Takes one page call; the shell has filled in the command, payload and calling window, and
// the reply function, which may be called once from any thread.
using PageCallHandler = std::function<void(CommandRequest request)>;

// What the shell is built from.
struct WebViewShellSetup {
  std::string application_id;  // reverse-DNS identifier; a second launch activates the first
  std::string product_name;
  // The scheme the application's pages are served at (SCHEME://localhost/...): the configured
  // one (config.security.page_scheme).
  std::string page_scheme{page_protocol::kDefaultScheme};
  PageServer serve_page;
  PageCallHandler page_call;
  MediaPermissionPolicy media_policy;
  // Drawn as every window's menu bar: a Menu node of submenus; no items, no menu bar.
  MenuNode menu{.kind = MenuNodeKind::Menu};
  MenuEventHandler menu_event;
  std::vector<unsigned char> default_window_icon_rgba;  // 32 x 32, may be empty
  // Added to every page after the page API, in this order, before the page's own scripts.
  std::vector<std::string> page_scripts;
};

// The web-view desktop shell: windows hosting one web view each, the page bridge, events to
// the pages, menus and run events. Abstract so that start-up can be tested without a
// display; the real shell is GtkWebViewShell (gtk/gtk_shell.h).
class WebViewShell {
 public:
  virtual ~WebViewShell() = default;

  // Creates the event loop on the calling thread, which becomes the main thread. No window
  // exists yet. An error text when the windowing system cannot be reached.
  virtual Status build(WebViewShellSetup setup) = 0;

  // The handle that commands and handlers get; valid after build, usable from any thread.
  virtual std::shared_ptr<AppHandle> handle() = 0;

  // The display side of the plugins, usable from any thread; nothing when this shell has
  // none (the page's plugin calls are then refused).
  virtual std::shared_ptr<PluginHost> plugin_host() { return nullptr; }

  // The windows, their web views and the display, usable from any thread; valid after build
  // wherever plugin_host is.
  virtual std::shared_ptr<Windowing> windowing() { return nullptr; }

  // Runs the event loop on the main thread until the application exits and returns the exit
  // status. on_ready runs once, on the main thread, when the loop is ready; the loop takes no
  // other event (no page call) until it returns. Every run event after that (ExitRequested,
  // Exit, WindowDestroyed, Reopen) goes to on_run_event on the main thread.
  virtual int run(std::function<void()> on_ready, RunEventHandler on_run_event) = 0;
};

}  // namespace brindlex
