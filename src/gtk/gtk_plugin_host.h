#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/plugin_host.h"
#include "shell/window_options.h"
#include "shell/window_settings.h"

namespace brindlex {

// What the plugin host needs of the GTK shell. Every member runs on the main thread only.
struct GtkShellAccess {
  std::function<std::vector<std::string>()> labels;            // open windows, in the shell's order
  std::function<GtkWindow*(const std::string& label)> window;  // nullptr when unknown
  // A window's own web view under the window's label, or a placed one under its own.
  std::function<WebKitWebView*(const std::string& label)> view;
  std::function<Status(const WindowSettings& settings)> create_window;
  // Ends the event loop as the application's quit does; Restart starts the executable again
  // once the loop has ended.
  enum class AfterQuit { Exit, Restart };
  std::function<void(std::int32_t code, AfterQuit after)> quit;
  // Any thread: queues an event for the windows of that label only.
  std::function<void(const std::string& label, std::string_view event, std::string payload)>
      emit_to;
  // Places a new web view in the window window_label: "window not found" for an unknown
  // window, "a webview with the label `{}` already exists" when a window or a web view
  // already has that label.
  std::function<Status(const std::string& window_label, const ChildWebViewSettings& settings)>
      create_webview;
  // The placed web views, in creation order: their labels and their windows' labels.
  std::function<std::vector<std::pair<std::string, std::string>>()> child_webviews;
};

// The display side of the plugins over GTK 3: message dialogs, file choosers, the end of the
// loop and the window and web-view commands of the core modules.
std::shared_ptr<PluginHost> make_gtk_plugin_host(GtkShellAccess shell);

}  // namespace brindlex
