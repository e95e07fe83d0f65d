#include "plugins/page_menus.h"

#include <algorithm>
#include <set>
#include <utility>

#include "shell/accelerator.h"

namespace brindlex {
namespace {

using Entry = PageMenuEntry;
using EntryPtr = PageMenuEntryPtr;
using Model = PageMenuModel;

constexpr std::pair<std::string_view, MenuNodeKind> kKinds[] = {
    {"Menu", MenuNodeKind::Menu},     {"Submenu", MenuNodeKind::Submenu},
    {"MenuItem", MenuNodeKind::Item}, {"Predefined", MenuNodeKind::Standard},
    {"Check", MenuNodeKind::Check},   {"Icon", MenuNodeKind::Icon},
};

using SnapshotMemo = std::map<const Entry*, std::shared_ptr<const MenuNode>>;

// Recursion is bounded by the nesting bound that every change keeps (Model::within_depth).
std::shared_ptr<const MenuNode> snapshot_of(const Entry& entry, SnapshotMemo& memo) {
  if (auto found = memo.find(&entry); found != memo.end()) return found->second;
  auto node = std::make_shared<MenuNode>(entry.node);
  node->items.reserve(entry.items.size());
  for (const EntryPtr& item : entry.items) node->items.push_back(snapshot_of(*item, memo));
  memo.emplace(&entry, node);
  return node;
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

const StandardItemFacts* standard_item_named(std::string_view name) {
  for (const StandardItemFacts& facts : standard_items())
    if (facts.page_name == name) return &facts;
  return nullptr;
}

}  // namespace

std::optional<MenuNodeKind> page_menu_kind_named(std::string_view name) {
  for (const auto& [text, kind] : kKinds)
    if (text == name) return kind;
  return std::nullopt;
}

std::string page_menu_kind_name(MenuNodeKind kind) {
  for (const auto& [text, k] : kKinds)
    if (k == kind) return std::string(text);
  return "MenuItem";
}

bool holds_items(MenuNodeKind kind) {
  return kind == MenuNodeKind::Menu || kind == MenuNodeKind::Submenu;
}

MenuNode Model::snapshot(const Entry& entry) {
  SnapshotMemo memo;
  return *snapshot_of(entry, memo);
}

EntryPtr Model::find_by_id(const Entry& entry, const std::string& id) {
  std::set<const Entry*> searched{&entry};
  std::vector<const Entry*> pending{&entry};
  while (!pending.empty()) {
    const Entry* at = pending.back();
    pending.pop_back();
    for (const EntryPtr& item : at->items)
      if (item->node.id == id) return entries[item->node.rid].lock();
    for (auto item = at->items.rbegin(); item != at->items.rend(); ++item)
      if (holds_items((*item)->node.kind) && searched.insert(item->get()).second)
        pending.push_back(item->get());
  }
  return nullptr;
}

EntryPtr Model::add(MenuNodeKind kind, Handle handle) {
  auto entry = std::make_shared<Entry>();
  entry->node.rid = hooks.next_rid();
  entry->node.kind = kind;
  entry->node.id = std::to_string(entry->node.rid);
  if (handle == Handle::ForThePage) handles[entry->node.rid] = entry;
  entries[entry->node.rid] = entry;
  return entry;
}

Result<std::shared_ptr<const RgbaImage>> Model::icon_from(const Json& value) {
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

Result<std::string> Model::accelerator_from(const Json& value) {
  if (value.is_null()) return std::string();
  if (!value.is_string()) return fail("an accelerator is a text such as \"CmdOrCtrl+K\"");
  std::string text = value.get<std::string>();
  if (!text.empty() && !parse_accelerator(text)) return fail("invalid accelerator `" + text + "`");
  return text;
}

Status Model::apply_standard(Entry& entry, const Json& options) {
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
  const StandardItemFacts* found = standard_item_named(name);
  if (!found || (name == "About" && !about))
    return fail("unknown standard menu item `" + name + "`");
  entry.node.standard = found->item;
  AboutFacts facts{.name = hooks.app_name, .version = hooks.app_version};
  if (about && about->is_object()) {
    if (auto n = member<std::string>(*about, "name")) facts.name = *n;
    if (auto v = member<std::string>(*about, "version")) facts.version = *v;
  }
  entry.node.text = with_app_name(found->text, facts.name);
  if (found->item == StandardItem::About)
    entry.node.about = std::make_shared<const AboutFacts>(std::move(facts));
  if (auto text = member<std::string>(options, "text")) entry.node.text = *text;
  return Status::success();
}

Result<EntryPtr> Model::build(MenuNodeKind kind, const Json& options, Handle handle) {
  if (!options.is_null() && !options.is_object()) return fail("the options are not an object");
  for (const char* key : {"id", "text", "accelerator"})
    if (bad_member<std::string>(options, key))
      return fail(std::string("`") + key + "` must be a string");
  for (const char* key : {"enabled", "checked"})
    if (bad_member<bool>(options, key)) return fail(std::string("`") + key + "` must be a bool");
  const bool needs_text = kind == MenuNodeKind::Item || kind == MenuNodeKind::Check ||
                          kind == MenuNodeKind::Icon || kind == MenuNodeKind::Submenu;
  if (needs_text && !member<std::string>(options, "text")) return fail("`text` is required");

  Entry draft;
  MenuNode& node = draft.node;
  node.kind = kind;
  node.text = member<std::string>(options, "text").value_or("");
  node.enabled = member<bool>(options, "enabled").value_or(true);
  node.checked = kind == MenuNodeKind::Check && member<bool>(options, "checked").value_or(false);
  if (kind == MenuNodeKind::Standard)
    if (Status done = apply_standard(draft, options); !done) return fail(done.error());
  if (kind == MenuNodeKind::Item || kind == MenuNodeKind::Check || kind == MenuNodeKind::Icon) {
    auto accelerator = accelerator_from(
        options.is_object() && options.contains("accelerator") ? options["accelerator"] : Json());
    if (!accelerator) return fail(accelerator.error());
    node.accelerator = std::move(accelerator).value();
  }
  if ((kind == MenuNodeKind::Icon || kind == MenuNodeKind::Submenu) &&
      has_member(options, "icon")) {
    auto icon = icon_from(options["icon"]);
    if (!icon) return fail(icon.error());
    node.icon = std::move(icon).value();
  }
  std::vector<EntryPtr> items;
  if (holds_items(kind) && has_member(options, "items") && !options["items"].is_null()) {
    if (!options["items"].is_array()) return fail("`items` must be an array");
    for (const Json& item : options["items"]) {
      auto built = item_from(item);
      if (!built) return fail(built.error());
      items.push_back(std::move(built).value());
    }
  }

  EntryPtr entry = add(kind, handle);
  const std::uint32_t rid = entry->node.rid;
  const std::string default_id = entry->node.id;
  *entry = std::move(draft);
  entry->node.rid = rid;
  entry->node.id = member<std::string>(options, "id").value_or(default_id);
  entry->items = std::move(items);
  return entry;
}

// One item as the page names it: [rid, kind] of an entry it holds, or the options of a new
// one, whose kind follows from its members.
Result<EntryPtr> Model::item_from(const Json& item) {
  if (item.is_array()) {
    if (item.size() != 2 || !item[0].is_number_unsigned() || !item[1].is_string())
      return fail("an item is [rid, kind] or the options of a new item");
    auto entry = lookup(item[0].get<std::uint32_t>(), item[1].get<std::string>());
    if (!entry) return fail(entry.error());
    if ((*entry)->node.kind == MenuNodeKind::Menu)
      return fail("a menu cannot be an item of another menu");
    return entry;
  }
  if (!item.is_object()) return fail("an item is [rid, kind] or the options of a new item");
  const MenuNodeKind kind = item.contains("item")      ? MenuNodeKind::Standard
                            : item.contains("checked") ? MenuNodeKind::Check
                            : item.contains("items")   ? MenuNodeKind::Submenu
                            : item.contains("icon")    ? MenuNodeKind::Icon
                                                       : MenuNodeKind::Item;
  return build(kind, item, Handle::Inner);
}

Result<EntryPtr> Model::lookup(std::uint32_t rid, std::string_view kind) {
  auto it = handles.find(rid);
  const auto wanted = page_menu_kind_named(kind);
  if (!wanted) return fail("unknown menu item kind `" + std::string(kind) + "`");
  if (it == handles.end() || it->second->node.kind != *wanted)
    return fail("no " + std::string(kind) + " is known under id " + std::to_string(rid));
  return it->second;
}

Result<std::vector<EntryPtr>> Model::items_from(const Json& items, const Entry& container) {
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

EntryPtr Model::build_default() {
  auto predefined = [&](const char* name) {
    return build(MenuNodeKind::Standard, Json{{"item", name}}, Handle::Inner).value();
  };
  auto submenu = [&](const char* title, std::vector<EntryPtr> items) {
    EntryPtr entry = build(MenuNodeKind::Submenu, Json{{"text", title}}, Handle::Inner).value();
    entry->items = std::move(items);
    return entry;
  };
  EntryPtr about =
      build(MenuNodeKind::Standard, Json{{"item", {{"About", nullptr}}}}, Handle::Inner).value();
  EntryPtr menu = add(MenuNodeKind::Menu, Handle::ForThePage);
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

// Each entry is measured once, without recursion, however many menus share it.
bool Model::within_depth() const {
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

bool Model::forget(std::uint32_t rid) {
  const bool forgotten = handles.erase(rid) > 0;
  if (forgotten) sweep();
  return forgotten;
}

void Model::sweep() {
  for (auto it = entries.begin(); it != entries.end();)
    it = it->second.expired() ? entries.erase(it) : std::next(it);
}

void Model::show_menu_bars() {
  std::lock_guard show(show_mutex);
  std::vector<std::pair<std::string, MenuNode>> bars;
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

void Model::activated(const std::string& window_label, std::uint32_t rid) {
  std::string id;
  bool flipped = false;
  {
    std::lock_guard lock(mutex);
    auto it = entries.find(rid);
    EntryPtr entry = it == entries.end() ? nullptr : it->second.lock();
    if (!entry || !entry->node.enabled) return;
    if (entry->node.kind == MenuNodeKind::Check) {
      entry->node.checked = !entry->node.checked;
      flipped = true;
    }
    id = entry->node.id;
  }
  if (flipped) show_menu_bars();
  hooks.host->emit_to(window_label, "menu:item-activated", Json{{"id", id}}.dump());
}

PageMenus::PageMenus(Hooks hooks) : model_(std::make_shared<PageMenuModel>(std::move(hooks))) {
  if (!model_->hooks.host) return;
  // Activations arrive on the main loop; the model's work (which may show menus again and so
  // wait on the main loop) runs elsewhere. The model may be gone by then.
  std::weak_ptr<PageMenuModel> weak = model_;
  model_->hooks.host->on_page_menu_item([weak](const std::string& window_label, std::uint32_t rid) {
    auto model = weak.lock();
    if (!model) return;
    model->hooks.spawn([weak, window_label, rid] {
      if (auto current = weak.lock()) current->activated(window_label, rid);
    });
  });
}

PageMenus::~PageMenus() = default;

bool PageMenus::close(std::uint32_t rid) {
  std::lock_guard lock(model_->mutex);
  return model_->forget(rid);
}

}  // namespace brindlex
