#pragma once

// The actions of the menus that the page builds: for the GTK shell's own files only.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "gtk/menu_painter.h"

namespace brindlex::gtk {

// Chosen entries report their rid; runs on the main loop.
using PageMenuActivated = std::function<void(GtkWindow* window, std::uint32_t rid)>;

// Each entry of the page acts through the application action "app.page-menu-{rid}", made on
// first show and brought up to date (enabled, checked, accelerator) on every later one; the
// standard entries use the window's and the application's own actions. On the main loop.
class PageMenuActions : public MenuActions {
 public:
  explicit PageMenuActions(PageMenuActivated activated) : activated_(std::move(activated)) {}

  std::string entry_action(GtkApplication* application, const MenuNode& entry) override;
  std::string about_action(GtkApplication* application, const MenuNode& entry) override;
  // The page's standard entries use the application's actions as they are.
  void standard_action(GtkApplication*, StandardItem) override {}
  void bind(GtkApplication* application, const std::string& action,
            const std::string& accelerator) override;

 private:
  PageMenuActivated activated_;
};

}  // namespace brindlex::gtk
