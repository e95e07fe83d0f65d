// The accelerator reader against GTK's own parser: every text the reader accepts must be one
// that gtk_accelerator_parse reads to the same key, or the menu item would carry no shortcut
// and nothing would say why.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk/menu_painter.h"
#include "shell/accelerator.h"

namespace brindlex {
namespace {

struct Parsed {
  guint key = 0;
  GdkModifierType modifiers{};
};

// The text the reader accepts in GTK's notation; empty when it refuses the text.
std::string gtk_syntax(std::string_view text) {
  const auto parsed = parse_accelerator(text);
  return parsed ? gtk::gtk_accelerator_syntax(*parsed) : std::string();
}

Parsed gtk_parse(const std::string& text) {
  Parsed parsed;
  gtk_accelerator_parse(text.c_str(), &parsed.key, &parsed.modifiers);
  return parsed;
}

TEST(Accelerator, EveryOneCharacterKeyIsReadByGtkAsThatCharacter) {
  int accepted = 0;
  for (int byte = 1; byte < 256; ++byte) {
    const std::string text = "CmdOrCtrl+" + std::string(1, static_cast<char>(byte));
    const std::string gtk = gtk_syntax(text);
    if (gtk.empty()) continue;
    ++accepted;
    const Parsed parsed = gtk_parse(gtk);
    ASSERT_NE(parsed.key, 0u) << text << " became " << gtk;
    EXPECT_EQ(parsed.modifiers, GDK_CONTROL_MASK) << gtk;
    const gunichar expected = byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
    EXPECT_EQ(gdk_keyval_to_unicode(parsed.key), expected) << text << " became " << gtk;
  }
  // Letters, digits and all 32 punctuation characters of ASCII; no control character, no
  // byte of a longer UTF-8 character and no bare space.
  EXPECT_EQ(accepted, 26 * 2 + 10 + 32);
}

TEST(Accelerator, NamedAndFunctionKeysAreKeysThatGtkReads) {
  std::vector<std::string> accepted = {
      "plus", "Space", "Enter", "Return", "Esc",  "Escape", "Tab",    "Backspace", "Delete",
      "Up",   "Down",  "Left",  "Right",  "Home", "End",    "PageUp", "PageDown"};
  for (int number = 1; number <= 24; ++number) accepted.push_back("F" + std::to_string(number));
  for (const std::string& key : accepted) {
    for (const std::string modifiers : {"", "Shift+", "CmdOrCtrl+Alt+", "Super+Shift+"}) {
      const std::string gtk = gtk_syntax(modifiers + key);
      ASSERT_FALSE(gtk.empty()) << modifiers + key;
      EXPECT_NE(gtk_parse(gtk).key, 0u) << modifiers + key << " became " << gtk;
    }
  }
  EXPECT_EQ(gtk_parse(gtk_syntax("f12")).key, static_cast<guint>(GDK_KEY_F12));
  EXPECT_EQ(gtk_parse(gtk_syntax("Ctrl++")).key, static_cast<guint>(GDK_KEY_plus));
  const Parsed modifiers = gtk_parse(gtk_syntax("CmdOrCtrl+Alt+Shift+Super+K"));
  EXPECT_EQ(modifiers.modifiers,
            GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
}

TEST(Accelerator, WhatGtkCannotReadIsRefused) {
  for (const char* text :
       {"F0", "F01", "F25", "F36", "F100", "Ctrl+", "Ctrl+ ", "", "Hyper+Q", "Ctrl+\xC3\xA9",
        "Ctrl+\x01", "Ctrl+Alt", "Ctrl+Insert", "Ctrl+,,", "Ctrl+KK"})
    EXPECT_FALSE(parse_accelerator(text)) << text;
}

}  // namespace
}  // namespace brindlex
