#include "app/menu.h"

#include "app/managed_states.h"
#include "app/window.h"
#include "shell/app_handle.h"

namespace brindlex {
namespace {

using Node = std::shared_ptr<const MenuNode>;

Node standard(StandardItem item) { return menu_bar_standard_item(item); }
Node separator() { return standard(StandardItem::Separator); }

Node new_window_item() {
  auto item = std::make_shared<MenuNode>();
  item->kind = MenuNodeKind::Item;
  item->id = std::string(kNewWindowItemId);
  item->text = "New Window";
  item->accelerator = "CmdOrCtrl+Alt+N";
  item->accelerator_use = AcceleratorUse::Bound;
  return item;
}

Node submenu(std::string title, std::vector<Node> items) {
  return menu_node(MenuNodeKind::Submenu, std::move(title), std::move(items));
}

}  // namespace

void open_new_window(AppHandle& app, ManagedStates& states) {
  const std::uint64_t number = take_window_number(states.window_manager);
  // A window that cannot be opened from the menu is given up without a word.
  (void)open_secondary_window(app, number, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

Result<MenuNode> build_app_menu(AppHandle&, const PackageInfo& package) {
  auto about = std::make_shared<const AboutFacts>(AboutFacts{package.name, package.version_text,
                                                             package.description, package.website,
                                                             package.copyright, package.authors});
  using enum StandardItem;
  // Linux desktops have no application menu: Quit closes the File menu and About opens the
  // Help menu; Services, Hide and Hide Others have no counterpart. The underscore marks each
  // title's mnemonic (Alt+F opens File).
  MenuNode bar;
  bar.kind = MenuNodeKind::Menu;
  bar.items = {
      submenu("_File",
              {new_window_item(), separator(), standard(CloseWindow), separator(), standard(Quit)}),
      submenu("_Edit", {standard(Undo), standard(Redo), separator(), standard(Cut), standard(Copy),
                        standard(Paste), standard(SelectAll)}),
      submenu("_View", {standard(Fullscreen)}),
      submenu("_Window", {new_window_item(), separator(), standard(Minimize), standard(Maximize),
                          separator(), standard(CloseWindow)}),
      submenu("_Help", {menu_bar_standard_item(About, about)}),
  };
  return bar;
}

void handle_menu_event(AppHandle& app, ManagedStates& states, std::string_view item_id) {
  if (item_id == kNewWindowItemId) open_new_window(app, states);
}

}  // namespace brindlex
