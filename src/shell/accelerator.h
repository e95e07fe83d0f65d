#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

// The modifiers of an accelerator, as a set of bits.
enum class AcceleratorModifier : std::uint8_t {
  None = 0,
  Control = 1,  // "CmdOrCtrl", "Ctrl": Ctrl on Linux
  Alt = 2,
  Shift = 4,
  Super = 8,  // "Cmd", "Super", "Meta"
};

constexpr AcceleratorModifier operator|(AcceleratorModifier a, AcceleratorModifier b) {
  return static_cast<AcceleratorModifier>(static_cast<std::uint8_t>(a) |
                                          static_cast<std::uint8_t>(b));
}
constexpr bool has_modifier(AcceleratorModifier set, AcceleratorModifier one) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(one)) != 0;
}

// A key with its modifiers. The key is named as key symbols are named on Linux desktops: a
// lowercase letter or a digit as itself, any other key by its symbol's name ("plus",
// "bracketleft", "Return", "Page_Up", "F5").
struct Accelerator {
  AcceleratorModifier modifiers = AcceleratorModifier::None;
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

// A menu accelerator as the page and the application write it ("CmdOrCtrl+Alt+N", "Shift+F5",
// "Ctrl++"); nothing when a modifier or the key is not known.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace brindlex
