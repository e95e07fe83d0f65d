#pragma once

#include <gtk/gtk.h>

#include "shell/menu_model.h"

namespace brindlex::gtk {

// The desktop's About dialog over parent (which may be null), closed by its Close button.
// Its logo is the windows' icon: the theme's icon by name where the windows use one, the
// windows' default pixels otherwise.
void show_about_dialog(GtkWindow* parent, const AboutFacts& facts);

}  // namespace brindlex::gtk
