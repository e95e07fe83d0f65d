#include "shell/menu_model.h"

#include <iterator>

namespace brindlex {
namespace {

using enum StandardItem;
constexpr ActionScope kWindow = ActionScope::Window;
constexpr ActionScope kApplication = ActionScope::Application;
constexpr AcceleratorUse kBound = AcceleratorUse::Bound;
constexpr AcceleratorUse kShown = AcceleratorUse::Shown;

// A new standard item is one row here, in the order of the enum. The editing keys are shown
// only: the web view answers them itself.
constexpr StandardItemFacts kStandardItems[] = {
    {Separator, "Separator", "", "", "", kWindow, "", kBound},
    {Copy, "Copy", "Copy", "_Copy", "copy", kWindow, "CmdOrCtrl+C", kShown},
    {Cut, "Cut", "Cut", "Cu_t", "cut", kWindow, "CmdOrCtrl+X", kShown},
    {Paste, "Paste", "Paste", "_Paste", "paste", kWindow, "CmdOrCtrl+V", kShown},
    {SelectAll, "SelectAll", "Select All", "Select _All", "select-all", kWindow, "CmdOrCtrl+A",
     kShown},
    {Undo, "Undo", "Undo", "_Undo", "undo", kWindow, "CmdOrCtrl+Z", kShown},
    {Redo, "Redo", "Redo", "_Redo", "redo", kWindow, "Shift+CmdOrCtrl+Z", kShown},
    {Minimize, "Minimize", "Minimize", "Mi_nimize", "minimize", kWindow, "", kBound},
    {Maximize, "Maximize", "Maximize", "Ma_ximize", "zoom", kWindow, "", kBound},
    {Fullscreen, "Fullscreen", "Toggle Full Screen", "Toggle _Full Screen", "toggle-fullscreen",
     kWindow, "F11", kBound},
    {Hide, "Hide", "Hide {app}", "", "", kApplication, "", kBound},
    {HideOthers, "HideOthers", "Hide Others", "", "", kApplication, "", kBound},
    {ShowAll, "ShowAll", "Show All", "", "", kApplication, "", kBound},
    {CloseWindow, "CloseWindow", "Close Window", "_Close Window", "close", kWindow, "CmdOrCtrl+W",
     kBound},
    {Quit, "Quit", "Quit {app}", "_Quit", "quit", kApplication, "CmdOrCtrl+Q", kBound},
    {Services, "Services", "Services", "", "", kApplication, "", kBound},
    {About, "About", "About {app}", "_About {app}", "", kApplication, "", kBound},
};

constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < std::size(kStandardItems); ++i)
    if (static_cast<std::size_t>(kStandardItems[i].item) != i) return false;
  return std::size(kStandardItems) == static_cast<std::size_t>(About) + 1;
}
static_assert(in_enum_order(), "kStandardItems holds one row per item, in the order of the enum");

}  // namespace

std::span<const StandardItemFacts> standard_items() { return kStandardItems; }

const StandardItemFacts& standard_item_facts(StandardItem item) {
  return kStandardItems[static_cast<std::size_t>(item)];
}

bool has_linux_counterpart(StandardItem item) {
  return item == Separator || item == About || !standard_item_facts(item).action.empty();
}

std::string with_app_name(std::string_view text, std::string_view app) {
  std::string out(text);
  if (auto at = out.find("{app}"); at != std::string::npos) out.replace(at, 5, app);
  return out;
}

std::shared_ptr<const MenuNode> menu_node(MenuNodeKind kind, std::string text,
                                          std::vector<std::shared_ptr<const MenuNode>> items) {
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  node->text = std::move(text);
  node->items = std::move(items);
  return node;
}

std::shared_ptr<const MenuNode> menu_bar_standard_item(StandardItem item,
                                                       std::shared_ptr<const AboutFacts> about) {
  const StandardItemFacts& facts = standard_item_facts(item);
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNodeKind::Standard;
  node->standard = item;
  node->text = with_app_name(facts.menu_bar_text, about ? about->name : std::string_view());
  node->accelerator = std::string(facts.accelerator);
  node->accelerator_use = facts.accelerator_use;
  node->about = std::move(about);
  return node;
}

}  // namespace brindlex
