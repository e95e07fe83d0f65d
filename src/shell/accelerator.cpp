#include "shell/accelerator.h"

#include <algorithm>
#include <map>

#include "base/text.h"

namespace brindlex {

std::string accelerator_gtk_syntax(std::string_view accelerator) {
  std::string modifiers;
  std::string key;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t end = accelerator.find('+', start);
    // A trailing "+" names the plus key itself ("Ctrl++").
    if (end == start && end + 1 == accelerator.size()) end = accelerator.size();
    if (end == std::string_view::npos) end = accelerator.size();
    std::string part(accelerator.substr(start, end - start));
    const bool last = end >= accelerator.size();
    const std::string lower = ascii_lowercase(part);
    if (!last) {
      if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
          lower == "control")
        modifiers += "<Control>";
      else if (lower == "alt" || lower == "option")
        modifiers += "<Alt>";
      else if (lower == "shift")
        modifiers += "<Shift>";
      else if (lower == "cmd" || lower == "command" || lower == "super" || lower == "meta")
        modifiers += "<Super>";
      else
        return {};
    } else if (part.size() == 1) {
      key = lower == "+" ? "plus" : lower;
    } else {
      static const std::map<std::string, std::string> kNamed = {
          {"plus", "plus"},      {"space", "space"},         {"enter", "Return"},
          {"return", "Return"},  {"esc", "Escape"},          {"escape", "Escape"},
          {"tab", "Tab"},        {"backspace", "BackSpace"}, {"delete", "Delete"},
          {"up", "Up"},          {"down", "Down"},           {"left", "Left"},
          {"right", "Right"},    {"home", "Home"},           {"end", "End"},
          {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}};
      if (auto it = kNamed.find(lower); it != kNamed.end())
        key = it->second;
      else if (lower.size() >= 2 && lower[0] == 'f' &&
               std::all_of(lower.begin() + 1, lower.end(), ::isdigit))
        key = "F" + lower.substr(1);
      else
        return {};
    }
    if (last) break;
    start = end + 1;
  }
  if (key.empty()) return {};
  return modifiers + key;
}

}  // namespace brindlex
