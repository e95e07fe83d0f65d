// The accelerator reader's own answer: the key and its modifiers, whatever the spelling and
// order of the modifiers. Its agreement with GTK's parser is held in unit/gtk.
#include "shell/accelerator.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

using M = AcceleratorModifier;

TEST(AcceleratorReader, GivesTheKeyAndItsModifiers) {
  struct Case {
    const char* text;
    AcceleratorModifier modifiers;
    const char* key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Alt+N", M::Control | M::Alt, "n"},
      {"commandorcontrol+SHIFT+k", M::Control | M::Shift, "k"},
      {"Shift+CmdOrCtrl+Z", M::Control | M::Shift, "z"},
      {"Cmd+Option+1", M::Super | M::Alt, "1"},
      {"Meta+Super+Q", M::Super, "q"},
      {"Ctrl++", M::Control, "plus"},
      {"Ctrl+Plus", M::Control, "plus"},
      {"Ctrl+[", M::Control, "bracketleft"},
      {"Shift+F5", M::Shift, "F5"},
      {"f12", M::None, "F12"},
      {"Alt+PageDown", M::Alt, "Page_Down"},
      {"Esc", M::None, "Escape"},
      {"+", M::None, "plus"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, (Accelerator{c.modifiers, c.key})) << c.text;
  }
  for (const char* refused : {"", "Ctrl+", "Hyper+Q", "Ctrl+KK", "Ctrl+Alt", "F0", "F25"})
    EXPECT_FALSE(parse_accelerator(refused)) << refused;
}

}  // namespace
}  // namespace brindlex
