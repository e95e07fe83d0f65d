#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/windowing.h"

namespace brindlex::testing {

// Windows, web views and a display held in memory, with a record of what was asked of them;
// safe to use from any thread. A window starts with the facts its test gives it.
class FakeWindowing : public Windowing {
 public:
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

  // Test controls. A window's own web view has the web-view facts given here too; a created
  // window or web view gets default facts. The monitor at a point is the first whose bounds
  // hold it; the primary one is the index given (nothing: the display names none).
  void add_window(const std::string& label, WindowFacts facts = {}, WebViewFacts view = {});
  void place_webview(const std::string& label, const std::string& window_label,
                     WebViewFacts view = {});
  void set_monitors(std::vector<MonitorFacts> monitors, std::optional<std::size_t> primary);
  void set_cursor(std::optional<PhysicalPosition> position);
  void set_theme(Theme theme);
  void fail_create(std::optional<std::string> error);

  // What was done: actions by window label, created windows and web views, prints by web
  // view label, events by target, exits and restarts.
  std::vector<std::pair<std::string, WindowAction>> actions();
  std::vector<WindowSettings> created_windows();
  std::vector<std::pair<std::string, ChildWebViewSettings>> created_webviews();
  std::vector<std::string> prints();
  std::vector<std::pair<std::string, std::string>> targeted_events();  // target, event
  std::vector<std::string> targeted_payloads();                        // in the same order
  std::vector<std::int32_t> exits();
  int restarts();

 private:
  struct Window {
    std::string label;
    WindowFacts facts;
    WebViewFacts view;
  };
  struct Placed {
    PlacedWebView placed;
    WebViewFacts view;
  };
  Window* find(const std::string& label);  // mutex held
  bool label_taken(const std::string& label);

  std::mutex mutex_;
  std::vector<Window> windows_;  // in creation order
  std::vector<Placed> placed_;
  std::vector<MonitorFacts> monitors_;
  std::optional<std::size_t> primary_;
  std::optional<PhysicalPosition> cursor_;
  Theme theme_ = Theme::Light;
  std::optional<std::string> create_error_;
  std::vector<std::pair<std::string, WindowAction>> actions_;
  std::vector<WindowSettings> created_windows_;
  std::vector<std::pair<std::string, ChildWebViewSettings>> created_webviews_;
  std::vector<std::string> prints_;
  std::vector<std::pair<std::string, std::string>> targeted_events_;
  std::vector<std::string> targeted_payloads_;
  std::vector<std::int32_t> exits_;
  int restarts_ = 0;
};

}  // namespace brindlex::testing
