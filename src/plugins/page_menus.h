#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/page_images.h"
#include "shell/plugin_host.h"

namespace brindlex {

// The menus that the page builds through the "menu" module: menus, submenus and their items
// held by resource id, shown as a menu bar (of the application or of one window) or as a
// pop-up through the PluginHost. A change to an entry of a menu on show is shown at once.
// When the user chooses an entry, a check entry flips, and the window it was chosen in gets
// the event "menu:item-activated" with {"id": the entry's id}.
class PageMenus {
 public:
  struct Hooks {
    std::shared_ptr<PluginHost> host;
    std::function<std::uint32_t()> next_rid;  // a fresh resource id of the plugin layer
    // The image that the page holds under rid, or nullptr.
    std::function<std::shared_ptr<const RgbaImage>(std::uint32_t rid)> image;
    // Runs work off the main loop (activations arrive there and must not wait on it).
    std::function<void(std::function<void()>)> spawn;
    std::string app_name;  // what the About and Quit entries name
    std::string app_version;
    // Keeps an icon that a menu entry decoded itself, counted with the page's other images;
    // unset: kept as it is.
    std::function<Result<std::shared_ptr<const RgbaImage>>(RgbaImage)> keep_image;
  };

  explicit PageMenus(Hooks hooks);
  ~PageMenus();
  PageMenus(const PageMenus&) = delete;
  PageMenus& operator=(const PageMenus&) = delete;

  // Whether name ("append", "new", ...) is a command of the menu module.
  static bool is_command(std::string_view name);

  // Runs one command of the menu module for the page of window_label. Blocks while a menu is
  // being shown.
  CommandOutcome command(std::string_view name, const std::string& window_label, ArgReader& args);

  // Drops the page's handle of an entry; false when no entry has that id. An entry that is
  // still part of a menu stays there (and gets its handle back when the page lists it).
  bool close(std::uint32_t rid);

  struct Model;

 private:
  std::shared_ptr<Model> model_;
};

}  // namespace brindlex
