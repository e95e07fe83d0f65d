#pragma once

// Menus that the page builds, drawn with GTK: for the GTK shell's own files only.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/plugin_host.h"

namespace brindlex::gtk {

// What an About dialog shows; empty texts are left out.
struct AboutFacts {
  std::string name;
  std::string version;
  std::string description;
  std::string website;
  std::string copyright;  // the holder and years, without "Copyright"
  std::string authors;
};

// The desktop's About dialog over parent (which may be null), closed by its Close button.
// Its logo is the windows' icon: the theme's icon by name where the windows use one, the
// windows' default pixels otherwise.
void show_about_dialog(GtkWindow* parent, const AboutFacts& facts);

// "CmdOrCtrl+Alt+N" as GTK writes it: "<Control><Alt>n". Empty when a part is not known.
std::string gtk_accelerator(std::string_view accelerator);

// Fills a menu section by section: entries go into the current section, and a separator
// starts the next one; sections left empty are not added.
class MenuSections {
 public:
  explicit MenuSections(GMenu* menu) : menu_(menu), section_(g_menu_new()) {}
  ~MenuSections() {
    close();
    g_object_unref(section_);
  }
  MenuSections(const MenuSections&) = delete;
  MenuSections& operator=(const MenuSections&) = delete;

  GMenu* current() { return section_; }
  void separator() {
    close();
    g_object_unref(section_);
    section_ = g_menu_new();
  }

 private:
  void close() {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section_)) > 0)
      g_menu_append_section(menu_, nullptr, G_MENU_MODEL(section_));
  }

  GMenu* menu_;
  GMenu* section_;
};

// Chosen entries report their rid; runs on the main loop.
using PageMenuActivated = std::function<void(GtkWindow* window, std::uint32_t rid)>;

// All on the main loop. Each entry of the page acts through the application action
// "app.page-menu-{rid}", made on first show and brought up to date (enabled, checked,
// accelerator) on every later one; the standard entries use the window's and the
// application's own actions.
class PageMenuPainter {
 public:
  explicit PageMenuPainter(PageMenuActivated activated) : activated_(std::move(activated)) {}

  // The page's menu as the menu bar of every window that has none of its own.
  Status set_application_menu(GtkApplication* application, const PageMenuNode& menu);

  // The page's menu as window's own menu bar, in the first slot of its content box.
  Status set_window_menu(GtkWindow* window, const PageMenuNode& menu);

  // Pops the menu up over window at a point of its content, or at the pointer.
  Status popup(GtkWindow* window, const PageMenuNode& menu, std::optional<PagePoint> at);

 private:
  // The submenus made so far for one menu: a submenu that the page placed in several menus
  // is made once and linked from each.
  using SubmenuModels = std::map<const PageMenuNode*, GMenu*>;

  GMenu* model_of(GtkApplication* application, const PageMenuNode& menu);
  void add_items(GtkApplication* application, GMenu* menu, const PageMenuNode& parent,
                 SubmenuModels& made);
  std::string action_for(GtkApplication* application, const PageMenuNode& item);

  PageMenuActivated activated_;
};

}  // namespace brindlex::gtk
