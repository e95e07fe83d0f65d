// The window option readers and the accelerators. The first byte picks which.
// Options (JSON text): a placed web view is refused unless x, y, width and height are numbers
// within GTK's range, and then holds them rounded; a window's sizes and positions, as GTK gets
// them, lie within that range too. Accelerators (text): every text the reader accepts, GTK's
// own parser reads as a key with the modifiers named, and a one-character key as that
// character.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "gtk/menu_painter.h"
#include "shell/accelerator.h"
#include "shell/window_options.h"

namespace {

using namespace brindlex;

[[noreturn]] void wrong(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void check_options(std::string_view text) {
  Json options;
  if (!parse_json(text, options)) return;
  const Result<ChildWebViewSettings> child = child_webview_settings_from(options);
  bool in_range = options.is_object();
  int expected[4] = {0, 0, 0, 0};
  const char* keys[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4 && in_range; ++i) {
    const auto it = options.find(keys[i]);
    const double lowest = i < 2 ? 0 : 1;
    in_range = it != options.end() && it->is_number() && it->get<double>() >= lowest &&
               it->get<double>() <= kLargestWindowLength;
    if (in_range) expected[i] = static_cast<int>(std::round(it->get<double>()));
  }
  const auto label = options.is_object() ? options.find("label") : options.end();
  const bool labelled = options.is_object() && label != options.end() && label->is_string() &&
                        !label->get<std::string>().empty();
  const auto url = options.is_object() ? options.find("url") : options.end();
  const bool url_ok =
      !options.is_object() || url == options.end() || url->is_null() || url->is_string();
  if (child.ok() != (in_range && labelled && url_ok)) wrong("a placed view judged otherwise", text);
  if (child.ok() && (child->x != expected[0] || child->y != expected[1] ||
                     child->width != expected[2] || child->height != expected[3]))
    wrong("a placed view at other numbers", text);

  const Result<WindowSettings> window = window_settings_from(options);
  if (!window) return;
  for (const double length : {window->width, window->height}) {
    const int pixels = window_length(length);
    if (pixels < 1 || pixels > kLargestWindowLength) wrong("a window length out of range", text);
  }
  for (const std::optional<double> coordinate : {window->x, window->y}) {
    if (!coordinate) continue;
    const int pixels = window_coordinate(*coordinate);
    if (pixels < kSmallestWindowCoordinate || pixels > kLargestWindowLength)
      wrong("a window position out of range", text);
  }
}

void check_accelerator(std::string_view text) {
  const auto parsed = parse_accelerator(text);
  if (!parsed) return;
  const std::string gtk = gtk::gtk_accelerator_syntax(*parsed);
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(gtk.c_str(), &key, &modifiers);
  if (key == 0) wrong("GTK reads no key in an accepted accelerator", text);
  // The key is what follows the last '+' (a trailing "++" names the plus key).
  std::string_view last = text.substr(text.rfind('+') + 1);
  if (last.empty()) last = "+";
  if (last.size() == 1) {
    const char c = last[0];
    const gunichar expected = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if (gdk_keyval_to_unicode(key) != expected) wrong("GTK reads another key", text);
  }
  // Any text before the key is modifiers, which the reader accepted.
  if ((modifiers != 0) != (text.size() > last.size())) wrong("GTK reads other modifiers", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0)
    check_options(text);
  else
    check_accelerator(text);
  return 0;
}
