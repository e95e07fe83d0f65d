#pragma once

#include <memory>

#include "gtk/gtk_windowing.h"
#include "shell/plugin_host.h"

namespace brindlex {

// The display side of the plugins over GTK 3: message dialogs, file choosers and the page's
// menus, over the shell's windows.
std::shared_ptr<PluginHost> make_gtk_plugin_host(std::shared_ptr<gtk::GtkWindowing> windowing);

}  // namespace brindlex
