#pragma once

#include <optional>
#include <string>

namespace brindlex {

enum class TitleBarStyle { Visible, Transparent, Overlay };

struct LogicalPoint {
  double x = 0;
  double y = 0;
};

// The shell's window settings record: every key a window is built from. Defaults are those
// of a window that the page asks for without naming the key.
struct WindowSettings {
  std::string label;
  std::string url = "index.html";  // an app page served from the asset table
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool maximized = false;
  bool drag_drop_enabled = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPoint> traffic_light_position;
  bool devtools = false;
  bool create = true;  // created at start (the configured windows only)

  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;

  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;

  std::optional<std::string> user_agent;
  std::optional<std::string> theme;
  std::optional<std::string> background_color;
  std::optional<std::string> window_effects;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
};

// GTK and X11 keep window sizes and positions in 16 bits.
inline constexpr int kLargestWindowLength = 32767;
inline constexpr int kSmallestWindowCoordinate = -32768;

// A size or position that a page or the settings give as a number, as the int that GTK
// takes: rounded to the nearest whole number and held within [lowest, highest], as a window
// manager holds a window to what it can show. A number beyond int would otherwise reach GTK
// as an undefined value. Not a number gives lowest.
int to_window_pixels(double value, int lowest, int highest);
// A width or height, at least 1; a position on the screen.
inline int window_length(double value) { return to_window_pixels(value, 1, kLargestWindowLength); }
inline int window_coordinate(double value) {
  return to_window_pixels(value, kSmallestWindowCoordinate, kLargestWindowLength);
}

}  // namespace brindlex
