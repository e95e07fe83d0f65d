#include "shell/window_options.h"

#include <cmath>

namespace brindlex {
namespace {

void read_flag(const Json& object, const char* key, bool& flag) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean()) flag = it->get<bool>();
}

}  // namespace

std::optional<double> json_number_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

Result<WindowSettings> window_settings_from(const Json& options) {
  if (!options.is_object()) return fail("invalid window options: an object is expected");
  WindowSettings settings;
  settings.create = false;
  auto label = options.find("label");
  if (label == options.end() || !label->is_string() || label->get<std::string>().empty())
    return fail("invalid window options: a label is required");
  settings.label = label->get<std::string>();
  if (auto url = options.find("url"); url != options.end() && url->is_string())
    settings.url = url->get<std::string>();
  if (auto title = options.find("title"); title != options.end() && title->is_string())
    settings.title = title->get<std::string>();
  if (auto width = json_number_at(options, "width")) settings.width = *width;
  if (auto height = json_number_at(options, "height")) settings.height = *height;
  settings.min_width = json_number_at(options, "minWidth");
  settings.min_height = json_number_at(options, "minHeight");
  settings.max_width = json_number_at(options, "maxWidth");
  settings.max_height = json_number_at(options, "maxHeight");
  settings.x = json_number_at(options, "x");
  settings.y = json_number_at(options, "y");
  read_flag(options, "center", settings.center);
  read_flag(options, "maximized", settings.maximized);
  read_flag(options, "fullscreen", settings.fullscreen);
  read_flag(options, "resizable", settings.resizable);
  read_flag(options, "closable", settings.closable);
  read_flag(options, "decorations", settings.decorations);
  read_flag(options, "visible", settings.visible);
  read_flag(options, "focus", settings.focus);
  read_flag(options, "alwaysOnTop", settings.always_on_top);
  read_flag(options, "alwaysOnBottom", settings.always_on_bottom);
  read_flag(options, "skipTaskbar", settings.skip_taskbar);
  return settings;
}

Result<ChildWebViewSettings> child_webview_settings_from(const Json& options) {
  const std::string invalid = "invalid webview options: ";
  if (!options.is_object()) return fail(invalid + "an object is expected");
  ChildWebViewSettings settings;
  auto label = options.find("label");
  if (label == options.end() || !label->is_string() || label->get<std::string>().empty())
    return fail(invalid + "a label is required");
  settings.label = label->get<std::string>();
  if (auto url = options.find("url"); url != options.end() && !url->is_null()) {
    if (!url->is_string()) return fail(invalid + "`url` must be a string");
    settings.url = url->get<std::string>();
  }
  // GTK places the view by its margins, which stop at 32767.
  struct Member {
    const char* key;
    int lowest;
    int* value;
  };
  for (const Member& member :
       {Member{"x", 0, &settings.x}, Member{"y", 0, &settings.y},
        Member{"width", 1, &settings.width}, Member{"height", 1, &settings.height}}) {
    const std::optional<double> number = json_number_at(options, member.key);
    if (!number || *number < member.lowest || *number > kLargestWindowLength)
      return fail(invalid + "`" + member.key + "` must be a number from " +
                  std::to_string(member.lowest) + " to 32767");
    *member.value = static_cast<int>(std::lround(*number));
  }
  return settings;
}

}  // namespace brindlex
