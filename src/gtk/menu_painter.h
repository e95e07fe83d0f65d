#pragma once

// Menus of the menu model (shell/menu_model.h) drawn with GTK: the application's menu bar and
// the page's menus, as menu bars and as pop-ups. For the GTK shell's own files only.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/accelerator.h"
#include "shell/menu_model.h"
#include "shell/plugin_host.h"

namespace brindlex::gtk {

// An accelerator as GTK writes it: "<Control><Alt>n".
std::string gtk_accelerator_syntax(const Accelerator& accelerator);

// "CmdOrCtrl+Alt+N" as GTK writes it. Empty when a part is not known or GTK reads no key in it.
std::string gtk_accelerator(std::string_view accelerator);

// How the entries of one kind of menu act: the application's bar and the page's menus make
// and name their actions each their own way. All on the main loop.
class MenuActions {
 public:
  virtual ~MenuActions() = default;

  // The detailed name ("app.…") of the action of an entry of ours (Item, Check, Icon): made
  // on its first show, brought up to date on later ones as the kind of menu wants.
  virtual std::string entry_action(GtkApplication* application, const MenuNode& entry) = 0;

  // The detailed name of the action of an About entry, which shows the entry's facts.
  virtual std::string about_action(GtkApplication* application, const MenuNode& entry) = 0;

  // A standard entry of the application's scope (Quit) is drawn: its action must exist.
  virtual void standard_action(GtkApplication* application, StandardItem item) = 0;

  // accelerator (GTK's notation; empty: none) runs the action. Called for every entry of
  // ours, and for a standard entry that has a bound accelerator.
  virtual void bind(GtkApplication* application, const std::string& action,
                    const std::string& accelerator) = 0;
};

// Draws a menu node with GTK's menu models, through the actions of one kind of menu. On the
// main loop.
class MenuPainter {
 public:
  explicit MenuPainter(MenuActions& actions) : actions_(actions) {}

  // The items of menu as a new menu model (the caller's reference): each submenu a submenu,
  // each separator the start of a new section, each standard entry with the window's or the
  // application's action, those Linux desktops lack left out. Fails when an accelerator of an
  // entry cannot be drawn.
  Result<GMenu*> paint(GtkApplication* application, const MenuNode& menu);

  // Shows menu as the menu bar of every window that has none of its own.
  Status set_application_menu(GtkApplication* application, const MenuNode& menu);

  // Shows menu as window's own menu bar, in the first slot of its content box.
  Status set_window_menu(GtkWindow* window, const MenuNode& menu);

  // Pops the menu up over window at a point of its content, or at the pointer.
  Status popup(GtkWindow* window, const MenuNode& menu, std::optional<PagePoint> at);

 private:
  MenuActions& actions_;
};

}  // namespace brindlex::gtk
