#include "shell/accelerator.h"

#include <map>

#include "base/text.h"

namespace brindlex {
namespace {

// The number of a function key written "F1" to "F24" (any letter case, no leading zero), or 0.
int function_key_number(std::string_view lower) {
  if (lower.size() < 2 || lower.size() > 3 || lower[0] != 'f' || lower[1] == '0') return 0;
  int number = 0;
  for (const char c : lower.substr(1)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= 24 ? number : 0;
}

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view accelerator) {
  Accelerator parsed;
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
        parsed.modifiers = parsed.modifiers | AcceleratorModifier::Control;
      else if (lower == "alt" || lower == "option")
        parsed.modifiers = parsed.modifiers | AcceleratorModifier::Alt;
      else if (lower == "shift")
        parsed.modifiers = parsed.modifiers | AcceleratorModifier::Shift;
      else if (lower == "cmd" || lower == "command" || lower == "super" || lower == "meta")
        parsed.modifiers = parsed.modifiers | AcceleratorModifier::Super;
      else
        return std::nullopt;
    } else if (part.size() == 1 && is_ascii_letter_or_digit(part[0])) {
      parsed.key = lower;
    } else if (part.size() == 1) {
      // Every other key goes by its key symbol's name, not by the character.
      static const std::map<char, std::string> kPunctuation = {
          {'+', "plus"},         {'-', "minus"},       {'=', "equal"},       {',', "comma"},
          {'.', "period"},       {'/', "slash"},       {'\\', "backslash"},  {'[', "bracketleft"},
          {']', "bracketright"}, {'{', "braceleft"},   {'}', "braceright"},  {'(', "parenleft"},
          {')', "parenright"},   {'<', "less"},        {'>', "greater"},     {';', "semicolon"},
          {':', "colon"},        {'\'', "apostrophe"}, {'"', "quotedbl"},    {'`', "grave"},
          {'~', "asciitilde"},   {'!', "exclam"},      {'@', "at"},          {'#', "numbersign"},
          {'$', "dollar"},       {'%', "percent"},     {'^', "asciicircum"}, {'&', "ampersand"},
          {'*', "asterisk"},     {'_', "underscore"},  {'|', "bar"},         {'?', "question"}};
      const auto it = kPunctuation.find(part[0]);
      if (it == kPunctuation.end()) return std::nullopt;
      parsed.key = it->second;
    } else {
      static const std::map<std::string, std::string> kNamed = {
          {"plus", "plus"},      {"space", "space"},         {"enter", "Return"},
          {"return", "Return"},  {"esc", "Escape"},          {"escape", "Escape"},
          {"tab", "Tab"},        {"backspace", "BackSpace"}, {"delete", "Delete"},
          {"up", "Up"},          {"down", "Down"},           {"left", "Left"},
          {"right", "Right"},    {"home", "Home"},           {"end", "End"},
          {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}};
      if (auto it = kNamed.find(lower); it != kNamed.end())
        parsed.key = it->second;
      else if (const int number = function_key_number(lower); number != 0)
        parsed.key = "F" + std::to_string(number);
      else
        return std::nullopt;
    }
    if (last) break;
    start = end + 1;
  }
  if (parsed.key.empty()) return std::nullopt;
  return parsed;
}

}  // namespace brindlex
