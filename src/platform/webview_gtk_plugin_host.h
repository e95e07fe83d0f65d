#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/plugin_host.h"
#include "app/window_settings.h"
#include "base/result.h"

namespace brindlex {

// What the plugin host needs of the GTK shell. Every member runs on the main thread only.
struct GtkShellAccess {
  std::function<std::vector<std::string>()> labels;            // open windows, in the shell's order
  std::function<GtkWindow*(const std::string& label)> window;  // nullptr when unknown
  std::function<WebKitWebView*(const std::string& label)> view;
  std::function<Status(const WindowSettings& settings)> create_window;
  // Ends the event loop as the application's quit does; restart: start the executable again
  // once the loop has ended.
  std::function<void(std::int32_t code, bool restart)> quit;
  // Any thread: queues an event for the windows of that label only.
  std::function<void(const std::string& label, std::string_view event, std::string payload)>
      emit_to;
};

// The display side of the plugins over GTK 3: message dialogs, file choosers, the end of the
// loop and the window and web-view commands of the core modules.
std::shared_ptr<PluginHost> make_gtk_plugin_host(GtkShellAccess shell);

}  // namespace brindlex
