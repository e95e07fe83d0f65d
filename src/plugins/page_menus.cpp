#include "plugins/page_menus.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "shell/accelerator.h"

namespace brindlex {
namespace {

struct Entry {
  std::uint32_t rid = 0;
  PageMenuKind kind = PageMenuKind::MenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  PredefinedMenuItem predefined = PredefinedMenuItem::Separator;
  std::shared_ptr<const RgbaImage> icon;
  std::string about_name;
  std::string about_version;
  std::vector<std::shared_ptr<Entry>> items;
};

using EntryPtr = std::shared_ptr<Entry>;

// The deepest chain of submenus: the bound on outside JSON, since the walks over a menu and
// GTK's own menu widgets recurse once per level.
constexpr std::size_t kMaxMenuDepth = kMaxJsonDepth;

constexpr std::pair<std::string_view, PageMenuKind> kKinds[] = {
    {"Menu", PageMenuKind::Menu},         {"Submenu", PageMenuKind::Submenu},
    {"MenuItem", PageMenuKind::MenuItem}, {"Predefined", PageMenuKind::Predefined},
    {"Check", PageMenuKind::Check},       {"Icon", PageMenuKind::Icon},
};

std::optional<PageMenuKind> kind_named(std::string_view name) {
  for (const auto& [text, kind] : kKinds)
    if (text == name) return kind;
  return std::nullopt;
}

std::string kind_name(PageMenuKind kind) {
  for (const auto& [text, k] : kKinds)
    if (k == kind) return std::string(text);
  return "MenuItem";
}

bool is_container(PageMenuKind kind) {
  return kind == PageMenuKind::Menu || kind == PageMenuKind::Submenu;
}

struct PredefinedName {
  std::string_view name;
  PredefinedMenuItem item;
  std::string_view text;  // "{app}" stands for the application's name
};

constexpr PredefinedName kPredefined[] = {
    {"Separator", PredefinedMenuItem::Separator, ""},
    {"Copy", PredefinedMenuItem::Copy, "Copy"},
    {"Cut", PredefinedMenuItem::Cut, "Cut"},
    {"Paste", PredefinedMenuItem::Paste, "Paste"},
    {"SelectAll", PredefinedMenuItem::SelectAll, "Select All"},
    {"Undo", PredefinedMenuItem::Undo, "Undo"},
    {"Redo", PredefinedMenuItem::Redo, "Redo"},
    {"Minimize", PredefinedMenuItem::Minimize, "Minimize"},
    {"Maximize", PredefinedMenuItem::Maximize, "Maximize"},
    {"Fullscreen", PredefinedMenuItem::Fullscreen, "Toggle Full Screen"},
    {"Hide", PredefinedMenuItem::Hide, "Hide {app}"},
    {"HideOthers", PredefinedMenuItem::HideOthers, "Hide Others"},
    {"ShowAll", PredefinedMenuItem::ShowAll, "Show All"},
    {"CloseWindow", PredefinedMenuItem::CloseWindow, "Close Window"},
    {"Quit", PredefinedMenuItem::Quit, "Quit {app}"},
    {"Services", PredefinedMenuItem::Services, "Services"},
    {"About", PredefinedMenuItem::About, "About {app}"},
};

std::string with_app_name(std::string_view text, const std::string& app) {
  std::string out(text);
  if (auto at = out.find("{app}"); at != std::string::npos) out.replace(at, 5, app);
  return out;
}

Json handle_pair(const Entry& entry) { return Json::array({entry.rid, entry.id}); }
Json handle_triple(const Entry& entry) {
  return Json::array({entry.rid, entry.id, kind_name(entry.kind)});
}

// The page's menus may place one submenu in many others (the model is a graph, acyclic):
// each walk below visits an entry once, so that sharing never multiplies the work.

using SnapshotMemo = std::map<const Entry*, std::shared_ptr<const PageMenuNode>>;

// Recursion is bounded by the nesting bound that every change keeps (Model::within_depth).
std::shared_ptr<const PageMenuNode> snapshot_of(const Entry& entry, SnapshotMemo& memo) {
  if (auto found = memo.find(&entry); found != memo.end()) return found->second;
  auto node = std::make_shared<PageMenuNode>();
  node->rid = entry.rid;
  node->kind = entry.kind;
  node->id = entry.id;
  node->text = entry.text;
  node->enabled = entry.enabled;
  node->checked = entry.checked;
  node->accelerator = entry.accelerator;
  node->predefined = entry.predefined;
  node->icon = entry.icon;
  node->about_name = entry.about_name;
  node->about_version = entry.about_version;
  node->items.reserve(entry.items.size());
  for (const EntryPtr& item : entry.items) node->items.push_back(snapshot_of(*item, memo));
  memo.emplace(&entry, node);
  return node;
}

PageMenuNode snapshot(const Entry& entry) {
  SnapshotMemo memo;
  return *snapshot_of(entry, memo);
}

// Whether target is entry or lies anywhere below it.
bool contains(const Entry& entry, const Entry* target) {
  std::set<const Entry*> seen{&entry};
  std::vector<const Entry*> pending{&entry};
  while (!pending.empty()) {
    const Entry* at = pending.back();
    pending.pop_back();
    if (at == target) return true;
    for (const EntryPtr& item : at->items)
      if (seen.insert(item.get()).second) pending.push_back(item.get());
  }
  return false;
}

// The first entry named id: each container's own items before those of its submenus, the
// submenus in order.
const Entry* find_by_id(const Entry& entry, const std::string& id) {
  std::set<const Entry*> searched{&entry};
  std::vector<const Entry*> pending{&entry};
  while (!pending.empty()) {
    const Entry* at = pending.back();
    pending.pop_back();
    for (const EntryPtr& item : at->items)
      if (item->id == id) return item.get();
    for (auto item = at->items.rbegin(); item != at->items.rend(); ++item)
      if (is_container((*item)->kind) && searched.insert(item->get()).second)
        pending.push_back(item->get());
  }
  return nullptr;
}

template <typename T>
std::optional<T> member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return std::nullopt;
  }
  return it->get<T>();
}

bool has_member(const Json& object, const char* key) {
  return object.is_object() && object.contains(key);
}

// Whether the member is there with the wrong type (a string or a bool was expected).
template <typename T>
bool bad_member(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if constexpr (std::is_same_v<T, std::string>) return !it->is_string();
  return !it->is_boolean();
}

}  // namespace

struct PageMenus::Model {
  explicit Model(Hooks h) : hooks(std::move(h)) {}

  const Hooks hooks;

  std::mutex mutex;
  std::map<std::uint32_t, EntryPtr> handles;              // what the page holds
  std::map<std::uint32_t, std::weak_ptr<Entry>> entries;  // every entry still alive
  EntryPtr app_menu;
  std::map<std::string, EntryPtr> window_menus;
  std::map<std::string, EntryPtr> popups;  // the last one of each window, for its activations

  // Serialises showing the menus, so that the last change is what stays on show.
  std::mutex show_mutex;

  // ---- building (mutex held) ----

  // Whether the page gets the entry's handle now (ForThePage), or later, when it lists the
  // entry it was built as a part of (Inner).
  enum class Handle { ForThePage, Inner };

  EntryPtr add(PageMenuKind kind, Handle handle) {
    auto entry = std::make_shared<Entry>();
    entry->rid = hooks.next_rid();
    entry->kind = kind;
    entry->id = std::to_string(entry->rid);
    if (handle == Handle::ForThePage) handles[entry->rid] = entry;
    entries[entry->rid] = entry;
    return entry;
  }

  // The page's handle again, for an entry it had closed.
  void rehandle(const EntryPtr& entry) { handles.try_emplace(entry->rid, entry); }

  Result<std::shared_ptr<const RgbaImage>> icon_from(const Json& value) {
    if (value.is_null()) return std::shared_ptr<const RgbaImage>();
    if (value.is_number_unsigned() || value.is_number_integer()) {
      const auto rid = value.get<std::int64_t>();
      auto image = rid >= 0 && rid <= UINT32_MAX && hooks.image
                       ? hooks.image(static_cast<std::uint32_t>(rid))
                       : nullptr;
      if (!image) return fail("no image is known under id " + std::to_string(rid));
      return image;
    }
    Result<RgbaImage> decoded = fail("an icon is an image id, a file path or image bytes");
    if (value.is_string()) {
      decoded = read_image_file(value.get<std::string>());
    } else if (value.is_array() || value.is_object()) {
      auto bytes = bytes_from_json(value);
      if (!bytes) return fail(bytes.error());
      decoded = decode_image(*bytes);
    }
    if (!decoded) return fail(decoded.error());
    if (hooks.keep_image) return hooks.keep_image(std::move(decoded).value());
    return std::make_shared<const RgbaImage>(std::move(decoded).value());
  }

  static Result<std::string> accelerator_from(const Json& value) {
    if (value.is_null()) return std::string();
    if (!value.is_string()) return fail("an accelerator is a text such as \"CmdOrCtrl+K\"");
    std::string text = value.get<std::string>();
    if (!text.empty() && accelerator_gtk_syntax(text).empty())
      return fail("invalid accelerator `" + text + "`");
    return text;
  }

  Status apply_predefined(Entry& entry, const Json& options) {
    const Json item = options.is_object() && options.contains("item") ? options["item"] : Json();
    std::string name;
    const Json* about = nullptr;
    if (item.is_string()) {
      name = item.get<std::string>();
    } else if (item.is_object() && item.size() == 1 && item.contains("About")) {
      name = "About";
      about = &item["About"];
    } else {
      return fail("`item` names a standard menu item, such as \"Copy\" or {\"About\": null}");
    }
    const auto found = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                    [&](const PredefinedName& p) { return p.name == name; });
    if (found == std::end(kPredefined) || (name == "About" && !about))
      return fail("unknown standard menu item `" + name + "`");
    entry.predefined = found->item;
    entry.about_name = hooks.app_name;
    entry.about_version = hooks.app_version;
    if (about && about->is_object()) {
      if (auto n = member<std::string>(*about, "name")) entry.about_name = *n;
      if (auto v = member<std::string>(*about, "version")) entry.about_version = *v;
    }
    entry.text = with_app_name(found->text, entry.about_name);
    if (auto text = member<std::string>(options, "text")) entry.text = *text;
    return Status::success();
  }

  // An entry of kind built from the page's options; items of a container come along.
  Result<EntryPtr> build(PageMenuKind kind, const Json& options, Handle handle) {
    if (!options.is_null() && !options.is_object()) return fail("the options are not an object");
    for (const char* key : {"id", "text", "accelerator"})
      if (bad_member<std::string>(options, key))
        return fail(std::string("`") + key + "` must be a string");
    for (const char* key : {"enabled", "checked"})
      if (bad_member<bool>(options, key)) return fail(std::string("`") + key + "` must be a bool");
    const bool needs_text = kind == PageMenuKind::MenuItem || kind == PageMenuKind::Check ||
                            kind == PageMenuKind::Icon || kind == PageMenuKind::Submenu;
    if (needs_text && !member<std::string>(options, "text")) return fail("`text` is required");

    Entry draft;
    draft.kind = kind;
    draft.text = member<std::string>(options, "text").value_or("");
    draft.enabled = member<bool>(options, "enabled").value_or(true);
    draft.checked = kind == PageMenuKind::Check && member<bool>(options, "checked").value_or(false);
    if (kind == PageMenuKind::Predefined)
      if (Status done = apply_predefined(draft, options); !done) return fail(done.error());
    if (kind == PageMenuKind::MenuItem || kind == PageMenuKind::Check ||
        kind == PageMenuKind::Icon) {
      auto accelerator = accelerator_from(
          options.is_object() && options.contains("accelerator") ? options["accelerator"] : Json());
      if (!accelerator) return fail(accelerator.error());
      draft.accelerator = std::move(accelerator).value();
    }
    if ((kind == PageMenuKind::Icon || kind == PageMenuKind::Submenu) &&
        has_member(options, "icon")) {
      auto icon = icon_from(options["icon"]);
      if (!icon) return fail(icon.error());
      draft.icon = std::move(icon).value();
    }
    std::vector<EntryPtr> items;
    if (is_container(kind) && has_member(options, "items") && !options["items"].is_null()) {
      if (!options["items"].is_array()) return fail("`items` must be an array");
      for (const Json& item : options["items"]) {
        auto built = item_from(item);
        if (!built) return fail(built.error());
        items.push_back(std::move(built).value());
      }
    }

    EntryPtr entry = add(kind, handle);
    const std::uint32_t rid = entry->rid;
    const std::string default_id = entry->id;
    *entry = std::move(draft);
    entry->rid = rid;
    entry->id = member<std::string>(options, "id").value_or(default_id);
    entry->items = std::move(items);
    return entry;
  }

  // One item as the page names it: [rid, kind] of an entry it holds, or the options of a new
  // one, whose kind follows from its members.
  Result<EntryPtr> item_from(const Json& item) {
    if (item.is_array()) {
      if (item.size() != 2 || !item[0].is_number_unsigned() || !item[1].is_string())
        return fail("an item is [rid, kind] or the options of a new item");
      auto entry = lookup(item[0].get<std::uint32_t>(), item[1].get<std::string>());
      if (!entry) return fail(entry.error());
      if ((*entry)->kind == PageMenuKind::Menu)
        return fail("a menu cannot be an item of another menu");
      return entry;
    }
    if (!item.is_object()) return fail("an item is [rid, kind] or the options of a new item");
    const PageMenuKind kind = item.contains("item")      ? PageMenuKind::Predefined
                              : item.contains("checked") ? PageMenuKind::Check
                              : item.contains("items")   ? PageMenuKind::Submenu
                              : item.contains("icon")    ? PageMenuKind::Icon
                                                         : PageMenuKind::MenuItem;
    return build(kind, item, Handle::Inner);
  }

  Result<EntryPtr> lookup(std::uint32_t rid, std::string_view kind) {
    auto it = handles.find(rid);
    const auto wanted = kind_named(kind);
    if (!wanted) return fail("unknown menu item kind `" + std::string(kind) + "`");
    if (it == handles.end() || it->second->kind != *wanted)
      return fail("no " + std::string(kind) + " is known under id " + std::to_string(rid));
    return it->second;
  }

  Result<std::vector<EntryPtr>> items_from(const Json& items, const Entry& container) {
    std::vector<EntryPtr> out;
    const Json list = items.is_array() ? items : Json::array({items});
    for (const Json& item : list) {
      auto entry = item_from(item);
      if (!entry) return fail(entry.error());
      if (contains(**entry, &container)) return fail("a submenu cannot contain itself");
      out.push_back(std::move(entry).value());
    }
    return out;
  }

  EntryPtr build_default() {
    auto predefined = [&](const char* name) {
      return build(PageMenuKind::Predefined, Json{{"item", name}}, Handle::Inner).value();
    };
    auto submenu = [&](const char* title, std::vector<EntryPtr> items) {
      EntryPtr entry = build(PageMenuKind::Submenu, Json{{"text", title}}, Handle::Inner).value();
      entry->items = std::move(items);
      return entry;
    };
    EntryPtr about =
        build(PageMenuKind::Predefined, Json{{"item", {{"About", nullptr}}}}, Handle::Inner)
            .value();
    EntryPtr menu = add(PageMenuKind::Menu, Handle::ForThePage);
    menu->items = {
        submenu("File", {predefined("CloseWindow"), predefined("Quit")}),
        submenu("Edit", {predefined("Undo"), predefined("Redo"), predefined("Separator"),
                         predefined("Cut"), predefined("Copy"), predefined("Paste"),
                         predefined("Separator"), predefined("SelectAll")}),
        submenu("View", {predefined("Fullscreen")}),
        submenu("Window", {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                           predefined("CloseWindow")}),
        submenu("Help", {about}),
    };
    return menu;
  }

  // Whether no chain of submenus is deeper than kMaxMenuDepth, over every entry alive. Each
  // entry is measured once, without recursion, however many menus share it.
  bool within_depth() const {
    std::map<const Entry*, std::size_t> height;
    for (const auto& [rid, weak] : entries) {
      const EntryPtr root = weak.lock();
      if (!root || height.contains(root.get())) continue;
      // An entry and the next of its items to measure.
      std::vector<std::pair<const Entry*, std::size_t>> stack{{root.get(), 0}};
      while (!stack.empty()) {
        auto& [at, next] = stack.back();
        if (next < at->items.size()) {
          const Entry* child = at->items[next++].get();
          if (!height.contains(child)) stack.emplace_back(child, 0);
          continue;
        }
        std::size_t h = 1;
        for (const EntryPtr& item : at->items) h = std::max(h, height[item.get()] + 1);
        if (h > kMaxMenuDepth) return false;
        height[at] = h;
        stack.pop_back();
      }
    }
    return true;
  }

  void sweep() {
    for (auto it = entries.begin(); it != entries.end();)
      it = it->second.expired() ? entries.erase(it) : std::next(it);
  }

  // ---- showing (no lock held) ----

  // Shows the current state of every menu bar the page has set.
  void show_menu_bars() {
    std::lock_guard show(show_mutex);
    std::vector<std::pair<std::string, PageMenuNode>> bars;
    {
      std::lock_guard lock(mutex);
      if (app_menu) bars.emplace_back("", snapshot(*app_menu));
      for (const auto& [label, menu] : window_menus) bars.emplace_back(label, snapshot(*menu));
    }
    for (auto& [label, node] : bars) {
      if (Status shown = hooks.host->set_page_menu(label, std::move(node));
          !shown && !label.empty()) {
        // The window has gone: its menu goes with it.
        std::lock_guard lock(mutex);
        window_menus.erase(label);
      }
    }
  }

  void activated(const std::string& window_label, std::uint32_t rid) {
    std::string id;
    bool flipped = false;
    {
      std::lock_guard lock(mutex);
      auto it = entries.find(rid);
      EntryPtr entry = it == entries.end() ? nullptr : it->second.lock();
      if (!entry || !entry->enabled) return;
      if (entry->kind == PageMenuKind::Check) {
        entry->checked = !entry->checked;
        flipped = true;
      }
      id = entry->id;
    }
    if (flipped) show_menu_bars();
    hooks.host->emit_to(window_label, "menu:item-activated", Json{{"id", id}}.dump());
  }
};

namespace {

using Model = PageMenus::Model;
using Body = CommandOutcome (*)(Model& model, const std::string& window_label, ArgReader& args);

// The entry a call names by its rid and kind, read after the other arguments.
struct EntryHandle {
  std::uint32_t rid;
  std::string kind;
};

EntryHandle read_handle(ArgReader& args) {
  // Braced: rid is read (and its error reported) before kind.
  return EntryHandle{args.required<std::uint32_t>("rid"), args.required<std::string>("kind")};
}

CommandOutcome failure(const std::string& text) { return CommandOutcome::failure(text); }

std::string menu_too_deep_text() {
  return "submenus may nest at most " + std::to_string(kMaxMenuDepth) + " levels deep";
}

CommandOutcome menu_new(Model& model, const std::string&, ArgReader& args) {
  const auto kind = args.required<std::string>("kind");
  const auto options = args.optional<Json>("options");
  if (args.failed()) return args.outcome();
  const auto wanted = kind_named(kind);
  if (!wanted) return failure("unknown menu item kind `" + kind + "`");
  Json reply;
  {
    std::lock_guard lock(model.mutex);
    auto entry = model.build(*wanted, options.value_or(Json()), Model::Handle::ForThePage);
    if (entry && !model.within_depth()) {
      model.handles.erase((*entry)->rid);
      entry = fail(menu_too_deep_text());
      model.sweep();
    }
    if (!entry) {
      args.fail("options", entry.error());
      return args.outcome();
    }
    reply = handle_pair(**entry);
  }
  return CommandOutcome::success(reply);
}

CommandOutcome menu_create_default(Model& model, const std::string&, ArgReader&) {
  std::lock_guard lock(model.mutex);
  return CommandOutcome::success(handle_pair(*model.build_default()));
}

enum class Place { Append, Prepend, Insert };

CommandOutcome add_items(Model& model, ArgReader& args, Place place) {
  const auto [rid, kind] = read_handle(args);
  const auto items = args.required<Json>("items");
  std::optional<std::uint64_t> position;
  if (place == Place::Insert) position = args.required<std::uint64_t>("position");
  if (args.failed()) return args.outcome();
  {
    std::lock_guard lock(model.mutex);
    auto container = model.lookup(rid, kind);
    if (!container) return failure(container.error());
    if (!is_container((*container)->kind)) return failure("only a Menu or a Submenu holds items");
    auto& list = (*container)->items;
    if (position && *position > list.size())
      return failure("position " + std::to_string(*position) + " is out of range (" +
                     std::to_string(list.size()) + " items)");
    auto added = model.items_from(items, **container);
    if (!added) {
      args.fail("items", added.error());
      return args.outcome();
    }
    const auto at = place == Place::Append    ? list.end()
                    : place == Place::Prepend ? list.begin()
                                              : list.begin() + static_cast<long>(*position);
    const auto first = list.insert(at, added->begin(), added->end());
    if (!model.within_depth()) {
      list.erase(first, first + static_cast<long>(added->size()));
      args.fail("items", menu_too_deep_text());
      return args.outcome();
    }
  }
  model.show_menu_bars();
  return CommandOutcome::null();
}

CommandOutcome menu_append(Model& model, const std::string&, ArgReader& args) {
  return add_items(model, args, Place::Append);
}
CommandOutcome menu_prepend(Model& model, const std::string&, ArgReader& args) {
  return add_items(model, args, Place::Prepend);
}
CommandOutcome menu_insert(Model& model, const std::string&, ArgReader& args) {
  return add_items(model, args, Place::Insert);
}

CommandOutcome menu_remove(Model& model, const std::string&, ArgReader& args) {
  const auto [rid, kind] = read_handle(args);
  const auto item = args.required<Json>("item");
  if (args.failed()) return args.outcome();
  {
    std::lock_guard lock(model.mutex);
    auto container = model.lookup(rid, kind);
    if (!container) return failure(container.error());
    if (!is_container((*container)->kind)) return failure("only a Menu or a Submenu holds items");
    if (!item.is_array() || item.size() != 2 || !item[0].is_number_unsigned() ||
        !item[1].is_string()) {
      args.fail("item", "an item is [rid, kind]");
      return args.outcome();
    }
    auto entry = model.lookup(item[0].get<std::uint32_t>(), item[1].get<std::string>());
    if (!entry) return failure(entry.error());
    auto& list = (*container)->items;
    auto found = std::find(list.begin(), list.end(), *entry);
    if (found == list.end()) return failure("the item is not in this menu");
    list.erase(found);
  }
  model.show_menu_bars();
  return CommandOutcome::null();
}

CommandOutcome menu_remove_at(Model& model, const std::string&, ArgReader& args) {
  const auto [rid, kind] = read_handle(args);
  const auto position = args.required<std::uint64_t>("position");
  if (args.failed()) return args.outcome();
  Json reply;
  {
    std::lock_guard lock(model.mutex);
    auto container = model.lookup(rid, kind);
    if (!container) return failure(container.error());
    if (!is_container((*container)->kind)) return failure("only a Menu or a Submenu holds items");
    auto& list = (*container)->items;
    if (position >= list.size()) return CommandOutcome::null();
    EntryPtr removed = list[position];
    list.erase(list.begin() + static_cast<long>(position));
    model.rehandle(removed);
    reply = handle_triple(*removed);
  }
  model.show_menu_bars();
  return CommandOutcome::success(reply);
}

CommandOutcome menu_items(Model& model, const std::string&, ArgReader& args) {
  const auto [rid, kind] = read_handle(args);
  if (args.failed()) return args.outcome();
  std::lock_guard lock(model.mutex);
  auto container = model.lookup(rid, kind);
  if (!container) return failure(container.error());
  if (!is_container((*container)->kind)) return failure("only a Menu or a Submenu holds items");
  Json list = Json::array();
  for (const EntryPtr& item : (*container)->items) {
    model.rehandle(item);
    list.push_back(handle_triple(*item));
  }
  return CommandOutcome::success(list);
}

CommandOutcome menu_get(Model& model, const std::string&, ArgReader& args) {
  const auto [rid, kind] = read_handle(args);
  const auto id = args.required<std::string>("id");
  if (args.failed()) return args.outcome();
  std::lock_guard lock(model.mutex);
  auto container = model.lookup(rid, kind);
  if (!container) return failure(container.error());
  if (!is_container((*container)->kind)) return failure("only a Menu or a Submenu holds items");
  const Entry* found = find_by_id(**container, id);
  if (!found) return CommandOutcome::null();
  EntryPtr entry = model.entries[found->rid].lock();
  model.rehandle(entry);
  return CommandOutcome::success(handle_triple(*entry));
}

// The point of a pop-up as the page writes it: {"Logical": {x, y}}, {"Physical": {x, y}}, or
// {x, y} in logical pixels.
std::optional<PagePoint> point_from(const Json& at, bool& bad) {
  bad = false;
  if (at.is_null()) return std::nullopt;
  PagePoint point;
  const Json* xy = &at;
  if (at.is_object() && at.size() == 1 && (at.contains("Logical") || at.contains("Physical"))) {
    point.physical = at.contains("Physical");
    xy = &at[point.physical ? "Physical" : "Logical"];
  }
  if (!xy->is_object() || !xy->contains("x") || !xy->contains("y") || !(*xy)["x"].is_number() ||
      !(*xy)["y"].is_number()) {
    bad = true;
    return std::nullopt;
  }
  point.x = (*xy)["x"].get<double>();
  point.y = (*xy)["y"].get<double>();
  return point;
}

CommandOutcome menu_popup(Model& model, const std::string& window_label, ArgReader& args) {
  const auto [rid, kind] = read_handle(args);
  const auto window = args.optional<std::string>("window");
  const auto at_arg = args.optional<Json>("at");
  if (args.failed()) return args.outcome();
  bool bad = false;
  const auto at = point_from(at_arg.value_or(Json()), bad);
  if (bad) {
    args.fail("at",
              "a position is {\"Logical\": {\"x\", \"y\"}} or {\"Physical\": {\"x\", \"y\"}}");
    return args.outcome();
  }
  const std::string label = window.value_or(window_label);
  PageMenuNode node;
  EntryPtr entry;
  {
    std::lock_guard lock(model.mutex);
    auto found = model.lookup(rid, kind);
    if (!found) return failure(found.error());
    if (!is_container((*found)->kind)) return failure("only a Menu or a Submenu pops up");
    entry = *found;
    node = snapshot(*entry);
  }
  if (Status shown = model.hooks.host->popup_page_menu(label, std::move(node), at); !shown)
    return failure(shown.error());
  std::lock_guard lock(model.mutex);
  model.popups[label] = entry;
  return CommandOutcome::null();
}

CommandOutcome set_menu_bar(Model& model, const std::string& label, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  std::optional<std::string> window;
  if (!label.empty()) window = args.optional<std::string>("window");
  if (args.failed()) return args.outcome();
  const std::string target = label.empty() ? std::string() : window.value_or(label);
  EntryPtr previous;
  EntryPtr menu;
  PageMenuNode node;
  std::lock_guard show(model.show_mutex);
  {
    std::lock_guard lock(model.mutex);
    auto found = model.lookup(rid, "Menu");
    if (!found) return failure(found.error());
    menu = *found;
    node = snapshot(*menu);
  }
  if (Status shown = model.hooks.host->set_page_menu(target, std::move(node)); !shown)
    return failure(shown.error());
  std::lock_guard lock(model.mutex);
  EntryPtr& slot = target.empty() ? model.app_menu : model.window_menus[target];
  previous = std::exchange(slot, menu);
  if (!previous || previous == menu) return CommandOutcome::null();
  model.rehandle(previous);
  return CommandOutcome::success(handle_pair(*previous));
}

CommandOutcome menu_set_as_app_menu(Model& model, const std::string&, ArgReader& args) {
  return set_menu_bar(model, "", args);
}
CommandOutcome menu_set_as_window_menu(Model& model, const std::string& window_label,
                                       ArgReader& args) {
  return set_menu_bar(model, window_label, args);
}

// The application's Window and Help menus of another platform: nothing to mark on Linux.
CommandOutcome menu_submenu_role(Model& model, const std::string&, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  std::lock_guard lock(model.mutex);
  if (auto found = model.lookup(rid, "Submenu"); !found) return failure(found.error());
  return CommandOutcome::null();
}

// The entry of the handle when its kind has the property; under the model's lock.
Result<Entry*> entry_with(Model& model, std::uint32_t rid, const std::string& kind,
                          const char* property, std::initializer_list<PageMenuKind> kinds) {
  auto entry = model.lookup(rid, kind);
  if (!entry) return fail(entry.error());
  if (std::find(kinds.begin(), kinds.end(), (*entry)->kind) == kinds.end())
    return fail(std::string("a ") + kind + " has no " + property);
  return &**entry;
}

// Reads and changes one property of an entry; kinds that do not have it are refused.
template <typename Read>
CommandOutcome read_entry(Model& model, ArgReader& args, const char* property,
                          std::initializer_list<PageMenuKind> kinds, Read read) {
  const auto [rid, kind] = read_handle(args);
  if (args.failed()) return args.outcome();
  std::lock_guard lock(model.mutex);
  auto entry = entry_with(model, rid, kind, property, kinds);
  if (!entry) return failure(entry.error());
  return CommandOutcome::success(read(**entry));
}

template <typename Change>
CommandOutcome change_entry(Model& model, ArgReader& args, const char* key, const char* property,
                            std::initializer_list<PageMenuKind> kinds, Change change,
                            bool nullable = false) {
  const auto [rid, kind] = read_handle(args);
  // For a nullable value, null (or nothing) takes the property away.
  const Json value =
      nullable ? args.optional<Json>(key).value_or(Json()) : args.required<Json>(key);
  if (args.failed()) return args.outcome();
  {
    std::lock_guard lock(model.mutex);
    auto entry = entry_with(model, rid, kind, property, kinds);
    if (!entry) return failure(entry.error());
    if (Status changed = change(model, **entry, value); !changed) {
      args.fail(key, changed.error());
      return args.outcome();
    }
  }
  model.show_menu_bars();
  return CommandOutcome::null();
}

constexpr auto kAllItems = {PageMenuKind::Submenu, PageMenuKind::MenuItem, PageMenuKind::Predefined,
                            PageMenuKind::Check, PageMenuKind::Icon};
constexpr auto kEnableable = {PageMenuKind::Submenu, PageMenuKind::MenuItem, PageMenuKind::Check,
                              PageMenuKind::Icon};
constexpr auto kWithAccelerator = {PageMenuKind::MenuItem, PageMenuKind::Check, PageMenuKind::Icon};

CommandOutcome menu_text(Model& model, const std::string&, ArgReader& args) {
  return read_entry(model, args, "text", kAllItems, [](const Entry& e) { return Json(e.text); });
}
CommandOutcome menu_set_text(Model& model, const std::string&, ArgReader& args) {
  return change_entry(model, args, "text", "text", kAllItems,
                      [](Model&, Entry& e, const Json& v) -> Status {
                        if (!v.is_string()) return fail("a string is expected");
                        e.text = v.get<std::string>();
                        return Status::success();
                      });
}
CommandOutcome menu_is_enabled(Model& model, const std::string&, ArgReader& args) {
  return read_entry(model, args, "enabled state", kEnableable,
                    [](const Entry& e) { return Json(e.enabled); });
}
// The change of one of an entry's flags.
auto set_flag(bool Entry::*flag) {
  return [flag](Model&, Entry& e, const Json& v) -> Status {
    if (!v.is_boolean()) return fail("a bool is expected");
    e.*flag = v.get<bool>();
    return Status::success();
  };
}
CommandOutcome menu_set_enabled(Model& model, const std::string&, ArgReader& args) {
  return change_entry(model, args, "enabled", "enabled state", kEnableable,
                      set_flag(&Entry::enabled));
}
CommandOutcome menu_set_accelerator(Model& model, const std::string&, ArgReader& args) {
  return change_entry(
      model, args, "accelerator", "accelerator", kWithAccelerator,
      [](Model&, Entry& e, const Json& v) -> Status {
        auto accelerator = Model::accelerator_from(v);
        if (!accelerator) return fail(accelerator.error());
        e.accelerator = std::move(accelerator).value();
        return Status::success();
      },
      true);
}
CommandOutcome menu_is_checked(Model& model, const std::string&, ArgReader& args) {
  return read_entry(model, args, "checked state", {PageMenuKind::Check},
                    [](const Entry& e) { return Json(e.checked); });
}
CommandOutcome menu_set_checked(Model& model, const std::string&, ArgReader& args) {
  return change_entry(model, args, "checked", "checked state", {PageMenuKind::Check},
                      set_flag(&Entry::checked));
}
CommandOutcome menu_set_icon(Model& model, const std::string&, ArgReader& args) {
  return change_entry(
      model, args, "icon", "icon", {PageMenuKind::Icon, PageMenuKind::Submenu},
      [](Model& model, Entry& e, const Json& v) -> Status {
        auto icon = model.icon_from(v);
        if (!icon) return fail(icon.error());
        e.icon = std::move(icon).value();
        return Status::success();
      },
      true);
}

const std::map<std::string, Body, std::less<>>& bodies() {
  static const std::map<std::string, Body, std::less<>> table = {
      {"append", menu_append},
      {"create_default", menu_create_default},
      {"get", menu_get},
      {"insert", menu_insert},
      {"is_checked", menu_is_checked},
      {"is_enabled", menu_is_enabled},
      {"items", menu_items},
      {"new", menu_new},
      {"popup", menu_popup},
      {"prepend", menu_prepend},
      {"remove", menu_remove},
      {"remove_at", menu_remove_at},
      {"set_accelerator", menu_set_accelerator},
      {"set_as_app_menu", menu_set_as_app_menu},
      {"set_as_help_menu_for_nsapp", menu_submenu_role},
      {"set_as_window_menu", menu_set_as_window_menu},
      {"set_as_windows_menu_for_nsapp", menu_submenu_role},
      {"set_checked", menu_set_checked},
      {"set_enabled", menu_set_enabled},
      {"set_icon", menu_set_icon},
      {"set_text", menu_set_text},
      {"text", menu_text},
  };
  return table;
}

}  // namespace

PageMenus::PageMenus(Hooks hooks) : model_(std::make_shared<Model>(std::move(hooks))) {
  if (!model_->hooks.host) return;
  // Activations arrive on the main loop; the model's work (which may show menus again and so
  // wait on the main loop) runs elsewhere. The model may be gone by then.
  std::weak_ptr<Model> weak = model_;
  model_->hooks.host->on_page_menu_item([weak](const std::string& window_label, std::uint32_t rid) {
    auto model = weak.lock();
    if (!model) return;
    model->hooks.spawn([weak, window_label, rid] {
      if (auto current = weak.lock()) current->activated(window_label, rid);
    });
  });
}

PageMenus::~PageMenus() = default;

bool PageMenus::is_command(std::string_view name) { return bodies().contains(name); }

CommandOutcome PageMenus::command(std::string_view name, const std::string& window_label,
                                  ArgReader& args) {
  const auto found = bodies().find(name);
  if (found == bodies().end()) return CommandOutcome::failure("unknown menu command");
  return found->second(*model_, window_label, args);
}

bool PageMenus::close(std::uint32_t rid) {
  std::lock_guard lock(model_->mutex);
  const bool closed = model_->handles.erase(rid) > 0;
  if (closed) model_->sweep();
  return closed;
}

}  // namespace brindlex
