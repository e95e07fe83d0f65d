#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/menu_model.h"
#include "shell/page_images.h"
#include "shell/plugin_host.h"

namespace brindlex {

// One entry that the page built: its own facts as a menu node shows them (node.items stays
// empty), and its items, each shared with every other menu the page placed it in.
struct PageMenuEntry {
  MenuNode node;
  std::vector<std::shared_ptr<PageMenuEntry>> items;
};
using PageMenuEntryPtr = std::shared_ptr<PageMenuEntry>;

// The deepest chain of submenus: the bound on outside JSON, since the walks over a menu and
// GTK's own menu widgets recurse once per level.
inline constexpr std::size_t kMaxMenuDepth = kMaxJsonDepth;

// The kinds of entries by the names the page uses for them ("MenuItem", "Predefined", ...).
std::optional<MenuNodeKind> page_menu_kind_named(std::string_view name);
std::string page_menu_kind_name(MenuNodeKind kind);
// Whether entries of the kind hold items: a Menu and a Submenu.
bool holds_items(MenuNodeKind kind);

// The menus that the page builds through the "menu" module: its entries held by resource id,
// and the menus on show, as a menu bar (of the application or of one window) or as a pop-up
// through the PluginHost. A change to an entry of a menu bar on show is shown at once. When
// the user chooses an entry, a check entry flips, and the window it was chosen in gets the
// event "menu:item-activated" with {"id": the entry's id}.
//
// The page's menus may place one submenu in many others (the model is a graph, acyclic):
// each walk visits an entry once, so that sharing never multiplies the work.
class PageMenuModel {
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

  explicit PageMenuModel(Hooks hooks) : hooks(std::move(hooks)) {}

  const Hooks hooks;

  // Guards the members below and every call marked "mutex held".
  std::mutex mutex;
  std::map<std::uint32_t, PageMenuEntryPtr> handles;              // what the page holds
  std::map<std::uint32_t, std::weak_ptr<PageMenuEntry>> entries;  // every entry still alive
  PageMenuEntryPtr app_menu;
  std::map<std::string, PageMenuEntryPtr> window_menus;
  std::map<std::string, PageMenuEntryPtr> popups;  // the last one of each window

  // Serialises showing the menus, so that the last change is what stays on show. Taken
  // before mutex where both are held.
  std::mutex show_mutex;

  // ---- the entries (mutex held) ----

  // Whether the page gets the entry's handle now (ForThePage), or later, when it lists the
  // entry it was built as a part of (Inner).
  enum class Handle { ForThePage, Inner };

  // An entry of kind built from the page's options; items of a container come along.
  Result<PageMenuEntryPtr> build(MenuNodeKind kind, const Json& options, Handle handle);
  // The File, Edit, View, Window and Help menus of standard entries; the page holds the menu.
  PageMenuEntryPtr build_default();
  // The entry the page holds under rid, when it is of the kind named.
  Result<PageMenuEntryPtr> lookup(std::uint32_t rid, std::string_view kind);
  // The items the page names to add to container: one or a list, each [rid, kind] of an
  // entry it holds or the options of a new one; refused when one would hold container.
  Result<std::vector<PageMenuEntryPtr>> items_from(const Json& items,
                                                   const PageMenuEntry& container);
  // The first entry named id below entry: each container's own items before those of its
  // submenus, the submenus in order.
  PageMenuEntryPtr find_by_id(const PageMenuEntry& entry, const std::string& id);
  // The page's handle again, for an entry it had closed.
  void rehandle(const PageMenuEntryPtr& entry) { handles.try_emplace(entry->node.rid, entry); }
  // Drops the page's handle of rid; false when it held none.
  bool forget(std::uint32_t rid);
  // Whether no chain of submenus is deeper than kMaxMenuDepth, over every entry alive.
  bool within_depth() const;
  Result<std::shared_ptr<const RgbaImage>> icon_from(const Json& value);
  static Result<std::string> accelerator_from(const Json& value);

  // A copy of entry and everything below it, for the display side, which never shares the
  // page's model.
  static MenuNode snapshot(const PageMenuEntry& entry);

  // ---- showing (no lock held) ----

  // Shows the current state of every menu bar the page has set.
  void show_menu_bars();
  // The user chose the entry rid in the window window_label.
  void activated(const std::string& window_label, std::uint32_t rid);

 private:
  Status apply_standard(PageMenuEntry& entry, const Json& options);
  Result<PageMenuEntryPtr> item_from(const Json& item);
  PageMenuEntryPtr add(MenuNodeKind kind, Handle handle);
  void sweep();
};

// The plugin layer's hold of the page's menus: the model and its activations.
class PageMenus {
 public:
  using Hooks = PageMenuModel::Hooks;

  explicit PageMenus(Hooks hooks);
  ~PageMenus();
  PageMenus(const PageMenus&) = delete;
  PageMenus& operator=(const PageMenus&) = delete;

  PageMenuModel& model() { return *model_; }

  // Drops the page's handle of an entry; false when no entry has that id. An entry that is
  // still part of a menu stays there (and gets its handle back when the page lists it).
  bool close(std::uint32_t rid);

 private:
  // Shared with the activations, which may come after the model has gone.
  std::shared_ptr<PageMenuModel> model_;
};

}  // namespace brindlex
