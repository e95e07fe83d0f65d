#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/window_options.h"
#include "shell/window_settings.h"

namespace brindlex {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// One monitor of the display, in physical pixels.
struct MonitorFacts {
  std::optional<std::string> name;  // the model, when the display tells it
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;  // what windows may cover: the monitor less its panels
  PhysicalSize work_area_size;
  int scale_factor = 1;
};

// What one window is at one moment. Positions and sizes are in physical pixels.
struct WindowFacts {
  std::string title;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool visible = false;
  bool resizable = false;
  bool decorated = false;
  bool closable = false;
  bool enabled = false;
  int scale_factor = 1;
  // Whether the window has its surface on the display yet (it has been shown): until then
  // its positions and its outer size read 0.
  bool realized = false;
  PhysicalPosition inner_position;  // of the content, on the display
  PhysicalPosition outer_position;  // of the frame
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  std::optional<MonitorFacts> monitor;  // the one it is on; nothing before it is shown
};

enum class WindowAction {
  Close,  // as the window manager's close button: the window's own close handling applies
  Maximize,
  Unmaximize,
  ToggleMaximize,
  Minimize,
  Focus,          // raised and given the keyboard focus
  StartDragging,  // a move by the pointer, as a press on the title bar starts it
};

enum class WindowActionResult { Done, WindowNotFound, PointerNotKnown };

enum class Theme { Light, Dark };

// A web view that the page placed over a window's own.
struct PlacedWebView {
  std::string label;
  std::string window_label;
};

// Where a web view sits in its window's content and how large it is, in physical pixels.
struct WebViewFacts {
  PhysicalPosition position;
  PhysicalSize size;
};

// The windows, their web views and the display, as the plugins' window and web-view commands
// and the application handle reach them. Abstract so that those commands run without a
// display; the GTK shell implements it (gtk/gtk_windowing.cpp), tests/support has a fake.
// Every member may be called from any thread: the shell does the work on its main loop and
// waits for it when a value comes back.
//
// A window's own web view goes under the window's label; a placed one under its own. No two
// windows or web views share a label.
class Windowing {
 public:
  virtual ~Windowing() = default;

  // The labels of the open windows, in the shell's order (a snapshot).
  virtual std::vector<std::string> window_labels() = 0;

  // Nothing when no window has that label.
  virtual std::optional<WindowFacts> window_facts(const std::string& label) = 0;

  // PointerNotKnown for StartDragging when the display has no pointer to drag with.
  virtual WindowActionResult act_on_window(const std::string& label, WindowAction action) = 0;

  // Sets the title of the window of that label as given: the rule of the plugins'
  // window|set_title. The page bridge's window_set_title has its own, set_title_for_bridge.
  virtual WindowActionResult set_title(const std::string& label, const std::string& title) = 0;

  // Builds a window with its web view: "a window with the label `{}` already exists" or "a
  // webview with the label `{}` already exists" when the label is taken.
  virtual Status create_window(const WindowSettings& settings) = 0;

  // The display's monitors in its order, the one it calls primary (nothing when it names
  // none, or when there is no display), and the one at a point of the display.
  virtual std::vector<MonitorFacts> monitors() = 0;
  virtual std::optional<MonitorFacts> primary_monitor() = 0;
  virtual std::optional<MonitorFacts> monitor_at(int x, int y) = 0;

  // Where the pointer is, in the display's own pixels; nothing without a pointer.
  virtual std::optional<PhysicalPosition> cursor_position() = 0;

  // The desktop's theme, as the toolkit's settings give it.
  virtual Theme theme() = 0;

  // Places a new web view in the window window_label: "window not found" for an unknown
  // window, "a webview with the label `{}` already exists" when a window or a web view
  // already has that label.
  virtual Status create_webview(const std::string& window_label,
                                const ChildWebViewSettings& settings) = 0;

  // The placed web views, in creation order.
  virtual std::vector<PlacedWebView> placed_webviews() = 0;

  // Nothing when no web view has that label.
  virtual std::optional<WebViewFacts> webview_facts(const std::string& label) = 0;

  // Shows the print dialog of the web view once this call has returned, so that the caller
  // has its answer without waiting for the user; false when no web view has that label.
  virtual bool print_webview(const std::string& label) = 0;

  // Sends an event to the windows whose label is target only; an empty target reaches none.
  // Events sent from one thread arrive in that order.
  virtual void emit_to(const std::string& target, std::string_view event,
                       std::string payload_json) = 0;

  // Asks the event loop to end with the exit code and returns at once; the run events of an
  // exit follow as usual on the main loop.
  virtual void quit(std::int32_t code) = 0;

  // Asks the event loop to end and the executable to be started again with the same
  // arguments; returns at once.
  virtual void restart() = 0;
};

// The page bridge's window_set_title: retitles the window that hosts the web view of that
// label, its own or a placed one, with the title made valid UTF-8. False when there is no
// such window, or when the window also holds placed web views (of other labels, then): a
// page must not retitle a window that shows other pages too.
bool set_title_for_bridge(Windowing& windowing, const std::string& webview_label,
                          const std::string& title);

}  // namespace brindlex
