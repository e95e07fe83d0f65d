#include "shell/windowing.h"

#include <algorithm>

#include "base/text.h"

namespace brindlex {

bool set_title_for_bridge(Windowing& windowing, const std::string& webview_label,
                          const std::string& title) {
  const std::vector<std::string> windows = windowing.window_labels();
  const std::vector<PlacedWebView> placed = windowing.placed_webviews();
  std::string window = webview_label;
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) {
    const auto host = std::find_if(placed.begin(), placed.end(), [&](const PlacedWebView& view) {
      return view.label == webview_label;
    });
    if (host == placed.end()) return false;
    window = host->window_label;
  }
  // A window whose web views do not all carry its own label is not retitled.
  for (const PlacedWebView& view : placed)
    if (view.window_label == window && view.label != window) return false;
  const std::string valid = is_valid_utf8(title) ? title : to_text_lossy(title);
  return windowing.set_title(window, valid) == WindowActionResult::Done;
}

}  // namespace brindlex
