#include <algorithm>
#include <optional>

#include "plugins/plugin_module.h"

namespace brindlex::plugin_modules {
namespace {

// The bodies of the menu module's commands, over the page's menus (plugins/page_menus.h).

using Model = PageMenuModel;
using Entry = PageMenuEntry;
using EntryPtr = PageMenuEntryPtr;

Json handle_pair(const Entry& entry) { return Json::array({entry.node.rid, entry.node.id}); }
Json handle_triple(const Entry& entry) {
  return Json::array({entry.node.rid, entry.node.id, page_menu_kind_name(entry.node.kind)});
}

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

// The menu or submenu that a call names, to add to, take from or list; the caller holds the
// model's lock.
Result<PageMenuEntryPtr> items_holder(PageMenuModel& model, const EntryHandle& handle) {
  auto container = model.lookup(handle.rid, handle.kind);
  if (container && !holds_items((*container)->node.kind))
    return fail("only a Menu or a Submenu holds items");
  return container;
}

std::string menu_too_deep_text() {
  return "submenus may nest at most " + std::to_string(kMaxMenuDepth) + " levels deep";
}

CommandOutcome menu_new(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  const auto kind = args.required<std::string>("kind");
  const auto options = args.optional<Json>("options");
  if (args.failed()) return args.outcome();
  const auto wanted = page_menu_kind_named(kind);
  if (!wanted) return failure("unknown menu item kind `" + kind + "`");
  Json reply;
  {
    std::lock_guard lock(model.mutex);
    auto entry = model.build(*wanted, options.value_or(Json()), Model::Handle::ForThePage);
    if (entry && !model.within_depth()) {
      model.forget((*entry)->node.rid);
      entry = fail(menu_too_deep_text());
    }
    if (!entry) {
      args.fail("options", entry.error());
      return args.outcome();
    }
    reply = handle_pair(**entry);
  }
  return CommandOutcome::success(reply);
}

CommandOutcome menu_create_default(PluginCall& call, ArgReader&) {
  PageMenuModel& model = call.state.menus.model();
  std::lock_guard lock(model.mutex);
  return CommandOutcome::success(handle_pair(*model.build_default()));
}

enum class Place { Append, Prepend, Insert };

CommandOutcome add_items(Model& model, ArgReader& args, Place place) {
  const EntryHandle handle = read_handle(args);
  const auto items = args.required<Json>("items");
  std::optional<std::uint64_t> position;
  if (place == Place::Insert) position = args.required<std::uint64_t>("position");
  if (args.failed()) return args.outcome();
  {
    std::lock_guard lock(model.mutex);
    auto container = items_holder(model, handle);
    if (!container) return failure(container.error());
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

CommandOutcome menu_append(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return add_items(model, args, Place::Append);
}
CommandOutcome menu_prepend(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return add_items(model, args, Place::Prepend);
}
CommandOutcome menu_insert(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return add_items(model, args, Place::Insert);
}

CommandOutcome menu_remove(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  const EntryHandle handle = read_handle(args);
  const auto item = args.required<Json>("item");
  if (args.failed()) return args.outcome();
  {
    std::lock_guard lock(model.mutex);
    auto container = items_holder(model, handle);
    if (!container) return failure(container.error());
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

CommandOutcome menu_remove_at(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  const EntryHandle handle = read_handle(args);
  const auto position = args.required<std::uint64_t>("position");
  if (args.failed()) return args.outcome();
  Json reply;
  {
    std::lock_guard lock(model.mutex);
    auto container = items_holder(model, handle);
    if (!container) return failure(container.error());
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

CommandOutcome menu_items(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  const EntryHandle handle = read_handle(args);
  if (args.failed()) return args.outcome();
  std::lock_guard lock(model.mutex);
  auto container = items_holder(model, handle);
  if (!container) return failure(container.error());
  Json list = Json::array();
  for (const EntryPtr& item : (*container)->items) {
    model.rehandle(item);
    list.push_back(handle_triple(*item));
  }
  return CommandOutcome::success(list);
}

CommandOutcome menu_get(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  const EntryHandle handle = read_handle(args);
  const auto id = args.required<std::string>("id");
  if (args.failed()) return args.outcome();
  std::lock_guard lock(model.mutex);
  auto container = items_holder(model, handle);
  if (!container) return failure(container.error());
  EntryPtr entry = model.find_by_id(**container, id);
  if (!entry) return CommandOutcome::null();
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

CommandOutcome menu_popup(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  const std::string& window_label = call.window_label;
  const EntryHandle handle = read_handle(args);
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
  MenuNode node;
  EntryPtr entry;
  {
    std::lock_guard lock(model.mutex);
    auto found = model.lookup(handle.rid, handle.kind);
    if (!found) return failure(found.error());
    if (!holds_items((*found)->node.kind)) return failure("only a Menu or a Submenu pops up");
    entry = *found;
    node = Model::snapshot(*entry);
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
  MenuNode node;
  std::lock_guard show(model.show_mutex);
  {
    std::lock_guard lock(model.mutex);
    auto found = model.lookup(rid, "Menu");
    if (!found) return failure(found.error());
    menu = *found;
    node = Model::snapshot(*menu);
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

CommandOutcome menu_set_as_app_menu(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return set_menu_bar(model, "", args);
}
CommandOutcome menu_set_as_window_menu(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  const std::string& window_label = call.window_label;
  return set_menu_bar(model, window_label, args);
}

// The application's Window and Help menus of another platform: nothing to mark on Linux.
CommandOutcome menu_submenu_role(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  std::lock_guard lock(model.mutex);
  if (auto found = model.lookup(rid, "Submenu"); !found) return failure(found.error());
  return CommandOutcome::null();
}

// The entry of the handle when its kind has the property; under the model's lock.
Result<Entry*> entry_with(Model& model, std::uint32_t rid, const std::string& kind,
                          const char* property, std::initializer_list<MenuNodeKind> kinds) {
  auto entry = model.lookup(rid, kind);
  if (!entry) return fail(entry.error());
  if (std::find(kinds.begin(), kinds.end(), (*entry)->node.kind) == kinds.end())
    return fail(std::string("a ") + kind + " has no " + property);
  return &**entry;
}

// Reads and changes one property of an entry; kinds that do not have it are refused.
template <typename Read>
CommandOutcome read_entry(Model& model, ArgReader& args, const char* property,
                          std::initializer_list<MenuNodeKind> kinds, Read read) {
  const EntryHandle handle = read_handle(args);
  if (args.failed()) return args.outcome();
  std::lock_guard lock(model.mutex);
  auto entry = entry_with(model, handle.rid, handle.kind, property, kinds);
  if (!entry) return failure(entry.error());
  return CommandOutcome::success(read(**entry));
}

template <typename Change>
CommandOutcome change_entry(Model& model, ArgReader& args, const char* key, const char* property,
                            std::initializer_list<MenuNodeKind> kinds, Change change,
                            bool nullable = false) {
  const EntryHandle handle = read_handle(args);
  // For a nullable value, null (or nothing) takes the property away.
  const Json value =
      nullable ? args.optional<Json>(key).value_or(Json()) : args.required<Json>(key);
  if (args.failed()) return args.outcome();
  {
    std::lock_guard lock(model.mutex);
    auto entry = entry_with(model, handle.rid, handle.kind, property, kinds);
    if (!entry) return failure(entry.error());
    if (Status changed = change(model, **entry, value); !changed) {
      args.fail(key, changed.error());
      return args.outcome();
    }
  }
  model.show_menu_bars();
  return CommandOutcome::null();
}

constexpr auto kAllItems = {MenuNodeKind::Submenu, MenuNodeKind::Item, MenuNodeKind::Standard,
                            MenuNodeKind::Check, MenuNodeKind::Icon};
constexpr auto kEnableable = {MenuNodeKind::Submenu, MenuNodeKind::Item, MenuNodeKind::Check,
                              MenuNodeKind::Icon};
constexpr auto kWithAccelerator = {MenuNodeKind::Item, MenuNodeKind::Check, MenuNodeKind::Icon};

CommandOutcome menu_text(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return read_entry(model, args, "text", kAllItems,
                    [](const Entry& e) { return Json(e.node.text); });
}
CommandOutcome menu_set_text(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return change_entry(model, args, "text", "text", kAllItems,
                      [](Model&, Entry& e, const Json& v) -> Status {
                        if (!v.is_string()) return fail("a string is expected");
                        e.node.text = v.get<std::string>();
                        return Status::success();
                      });
}
CommandOutcome menu_is_enabled(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return read_entry(model, args, "enabled state", kEnableable,
                    [](const Entry& e) { return Json(e.node.enabled); });
}
// The change of one of an entry's flags.
auto set_flag(bool MenuNode::*flag) {
  return [flag](Model&, Entry& e, const Json& v) -> Status {
    if (!v.is_boolean()) return fail("a bool is expected");
    e.node.*flag = v.get<bool>();
    return Status::success();
  };
}
CommandOutcome menu_set_enabled(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return change_entry(model, args, "enabled", "enabled state", kEnableable,
                      set_flag(&MenuNode::enabled));
}
CommandOutcome menu_set_accelerator(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return change_entry(
      model, args, "accelerator", "accelerator", kWithAccelerator,
      [](Model&, Entry& e, const Json& v) -> Status {
        auto accelerator = Model::accelerator_from(v);
        if (!accelerator) return fail(accelerator.error());
        e.node.accelerator = std::move(accelerator).value();
        return Status::success();
      },
      true);
}
CommandOutcome menu_is_checked(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return read_entry(model, args, "checked state", {MenuNodeKind::Check},
                    [](const Entry& e) { return Json(e.node.checked); });
}
CommandOutcome menu_set_checked(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return change_entry(model, args, "checked", "checked state", {MenuNodeKind::Check},
                      set_flag(&MenuNode::checked));
}
CommandOutcome menu_set_icon(PluginCall& call, ArgReader& args) {
  PageMenuModel& model = call.state.menus.model();
  return change_entry(
      model, args, "icon", "icon", {MenuNodeKind::Icon, MenuNodeKind::Submenu},
      [](Model& model, Entry& e, const Json& v) -> Status {
        auto icon = model.icon_from(v);
        if (!icon) return fail(icon.error());
        e.node.icon = std::move(icon).value();
        return Status::success();
      },
      true);
}

// The menu module's commands, by the names the page calls them.
const std::map<std::string, PluginBody, std::less<>>& menu_commands() {
  static const std::map<std::string, PluginBody, std::less<>> table = {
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

void add_menu_routes(PluginRoutes& t) {
  for (const auto& [key, grants] : build_ui_capability().allowed) {
    const std::string name = key.substr(std::string_view("plugin:").size());
    if (name.starts_with("menu|") && menu_commands().contains(name.substr(5)))
      t[name] = Route{menu_commands().find(name.substr(5))->second};
  }
}

}  // namespace brindlex::plugin_modules
