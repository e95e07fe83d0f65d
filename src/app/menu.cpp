#include "app/menu.h"

#include "app/managed_states.h"
#include "app/window.h"
#include "shell/app_handle.h"
#include "workspace/terminal.h"

namespace brindlex {
namespace {

MenuItemSpec standard(MenuRole role) { return MenuItemSpec{.role = role}; }
MenuItemSpec separator() { return standard(MenuRole::Separator); }

MenuItemSpec new_window_item() {
  return MenuItemSpec{.role = MenuRole::Custom,
                      .id = std::string(kNewWindowItemId),
                      .text = "New Window",
                      .accelerator = "CmdOrCtrl+Alt+N",
                      .enabled = true};
}

void open_new_window(AppHandle& app, ManagedStates& states) {
  const std::uint64_t number = take_window_number(states.window_manager);
  // A window that cannot be opened from the menu is given up without a word.
  (void)open_secondary_window(app, number, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

Result<MenuBarSpec> build_app_menu(AppHandle&, const PackageInfo& package) {
  MenuBarSpec bar;
  bar.about_name = package.name;
  bar.about_version = package.version_text;
  bar.about_description = package.description;
  bar.about_website = package.website;
  bar.about_copyright = package.copyright;
  bar.about_authors = package.authors;
  // Linux desktops have no application menu: Quit closes the File menu and About opens the
  // Help menu; Services, Hide and Hide Others have no counterpart. The underscore marks each
  // title's mnemonic (Alt+F opens File).
  bar.submenus.push_back(
      SubmenuSpec{.title = "_File",
                  .items = {new_window_item(), separator(), standard(MenuRole::CloseWindow),
                            separator(), standard(MenuRole::Quit)}});
  bar.submenus.push_back(
      SubmenuSpec{.title = "_Edit",
                  .items = {standard(MenuRole::Undo), standard(MenuRole::Redo), separator(),
                            standard(MenuRole::Cut), standard(MenuRole::Copy),
                            standard(MenuRole::Paste), standard(MenuRole::SelectAll)}});
  bar.submenus.push_back(
      SubmenuSpec{.title = "_View", .items = {standard(MenuRole::ToggleFullScreen)}});
  bar.submenus.push_back(
      SubmenuSpec{.title = "_Window",
                  .items = {new_window_item(), separator(), standard(MenuRole::Minimize),
                            standard(MenuRole::Zoom), separator(), standard(MenuRole::CloseWindow)},
                  .window_menu = true});
  bar.submenus.push_back(
      SubmenuSpec{.title = "_Help", .items = {standard(MenuRole::About)}, .help_menu = true});
  return bar;
}

void handle_menu_event(AppHandle& app, ManagedStates& states, std::string_view item_id) {
  if (item_id == kNewWindowItemId) open_new_window(app, states);
}

void handle_run_event(AppHandle& app, ManagedStates& states, const RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::Exit:
      (void)kill_all_sessions(states.terminal);
      break;
    case RunEventKind::WindowDestroyed:
      (void)kill_window_sessions(states.terminal, event.window_label);
      break;
    case RunEventKind::Reopen:
      if (!event.has_visible_windows) open_new_window(app, states);
      break;
    default:
      break;  // an exit request is not held back
  }
}

}  // namespace brindlex
