#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/window_settings.h"

namespace brindlex {

// A web view that the page places over a window's own: position and size in logical pixels
// of the window's content.
struct ChildWebViewSettings {
  std::string label;
  std::string url = "index.html";  // as a window's url: an app page or an absolute address
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The member key of object when it is a number; nothing when it is missing or not a number.
std::optional<double> json_number_at(const Json& object, const char* key);

// The settings of a window that the page creates, from the settings object it sends.
Result<WindowSettings> window_settings_from(const Json& options);

// The web view that the page places in a window, from the options object it sends. Unknown
// members are left alone.
Result<ChildWebViewSettings> child_webview_settings_from(const Json& options);

}  // namespace brindlex
