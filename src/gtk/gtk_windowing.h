#pragma once

#include <gtk/gtk.h>

#include <string>

#include "gtk/gtk_shell.h"
#include "shell/windowing.h"

namespace brindlex::gtk {

// The windows of the GTK shell, its web views and the display behind the Windowing contract:
// the one place where the plugins' window and web-view commands and the application handle
// reach GTK.
class GtkWindowing : public Windowing {
 public:
  explicit GtkWindowing(GtkWebViewShell::Impl* shell) : shell_(shell) {}

  std::vector<std::string> window_labels() override;
  std::optional<WindowFacts> window_facts(const std::string& label) override;
  WindowActionResult act_on_window(const std::string& label, WindowAction action) override;
  WindowActionResult set_title(const std::string& label, const std::string& title) override;
  Status create_window(const WindowSettings& settings) override;
  std::vector<MonitorFacts> monitors() override;
  std::optional<MonitorFacts> primary_monitor() override;
  std::optional<MonitorFacts> monitor_at(int x, int y) override;
  std::optional<PhysicalPosition> cursor_position() override;
  Theme theme() override;
  Status create_webview(const std::string& window_label,
                        const ChildWebViewSettings& settings) override;
  std::vector<PlacedWebView> placed_webviews() override;
  std::optional<WebViewFacts> webview_facts(const std::string& label) override;
  bool print_webview(const std::string& label) override;
  void emit_to(const std::string& target, std::string_view event,
               std::string payload_json) override;
  void quit(std::int32_t code) override;
  void restart() override;

  // Main thread only: the toolkit's window of that label, nullptr when there is none.
  GtkWindow* window(const std::string& label);

 private:
  enum class AfterQuit { Exit, Restart };
  void end_loop(std::int32_t code, AfterQuit after);

  GtkWebViewShell::Impl* shell_;
};

}  // namespace brindlex::gtk
