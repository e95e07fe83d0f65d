#pragma once

// Menus as data: the application's menu bar (built by app/menu.cpp) and the menus that the
// page builds (copied out of the page's model by plugins/page_menus.cpp) are both trees of
// MenuNode, which the shell draws with the platform's widgets.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/page_images.h"

namespace brindlex {

enum class MenuNodeKind {
  Menu,      // a menu bar or a pop-up: its items
  Submenu,   // a titled menu within another: text, items, icon
  Item,      // an entry of ours: id, text, accelerator
  Standard,  // one of the platform's standard items, which brings its own action
  Check,     // an item with a check mark
  Icon,      // an item with an icon
};

// The platform's standard items.
enum class StandardItem {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,
  Fullscreen,
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,
  Quit,
  Services,
  About,
};

// What an accelerator does: Bound, the key runs the entry; Shown, it is written beside the
// entry only, because the page answers the key itself (Ctrl+C copies in the page, and a
// terminal in the page still receives it).
enum class AcceleratorUse { Bound, Shown };

// Whose action a standard item runs: the focused window's or the application's.
enum class ActionScope { Window, Application };

// What an About entry shows; empty texts are left out.
struct AboutFacts {
  std::string name;
  std::string version;
  std::string description;
  std::string website;
  std::string copyright;  // the holder and years, without "Copyright"
  std::string authors;
};

// One entry of a menu, as it stands when it is shown. An entry placed in several menus is one
// node under each of them, so a tree is as large as the model it was copied from, never
// larger.
struct MenuNode {
  MenuNodeKind kind = MenuNodeKind::Item;
  std::uint32_t rid = 0;  // the page's handle of the entry, which its activations report
  std::string id;         // the application's items: what their menu events carry
  std::string text;       // an underscore marks the mnemonic
  bool enabled = true;
  bool checked = false;     // Check
  std::string accelerator;  // e.g. "CmdOrCtrl+Shift+K"; empty: none
  AcceleratorUse accelerator_use = AcceleratorUse::Bound;
  StandardItem standard = StandardItem::Separator;     // Standard
  std::shared_ptr<const RgbaImage> icon;               // Icon, Submenu
  std::shared_ptr<const AboutFacts> about;             // Standard About
  std::vector<std::shared_ptr<const MenuNode>> items;  // Menu, Submenu
};

// One standard item: how the page names it, its texts and what it does.
struct StandardItemFacts {
  StandardItem item;
  std::string_view page_name;  // as the page names it: "SelectAll"
  // "{app}" stands for the application's name in both texts.
  std::string_view text;  // the entry's text in the page's menus
  // In the application's menu bar, with its mnemonic; empty for the items it never shows.
  std::string_view menu_bar_text;
  // The action it runs: the window's or the application's action of that name; empty where
  // Linux desktops have no counterpart (the item is then left out) and for the separator and
  // About, which are drawn by kind.
  std::string_view action;
  ActionScope scope = ActionScope::Window;
  // In the application's menu bar; empty: none.
  std::string_view accelerator;
  AcceleratorUse accelerator_use = AcceleratorUse::Bound;
};

// Every standard item, in the order of the enum.
std::span<const StandardItemFacts> standard_items();
const StandardItemFacts& standard_item_facts(StandardItem item);
// Whether a Linux desktop has the item (Services, Hide, Hide Others and Show All it has not).
bool has_linux_counterpart(StandardItem item);

// text with "{app}" replaced by app.
std::string with_app_name(std::string_view text, std::string_view app);

// The nodes of the application's menu bar.
std::shared_ptr<const MenuNode> menu_node(MenuNodeKind kind, std::string text,
                                          std::vector<std::shared_ptr<const MenuNode>> items);
// A standard item as the application's menu bar shows it: its mnemonic text (with the
// application's name from about, for About) and its accelerator.
std::shared_ptr<const MenuNode> menu_bar_standard_item(
    StandardItem item, std::shared_ptr<const AboutFacts> about = nullptr);

}  // namespace brindlex
