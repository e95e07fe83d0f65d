#include "app/menu.h"

#include <gtest/gtest.h>

#include <set>

#include "app/managed_states.h"
#include "fake_app_handle.h"
#include "shell/accelerator.h"

namespace brindlex {
namespace {

PackageInfo package() {
  PackageInfo p;
  p.name = "Brindlex";
  p.version_text = "1.1.12";
  p.description = "The Brindlex workspace as a desktop application";
  p.website = "https://brindlex.com/";
  p.copyright = "2026 The Brindlex desktop team";
  p.authors = "The Brindlex desktop team <desktop@brindlex.com>";
  return p;
}

// One entry of the bar as the test reads it: the standard item's name or the item's id, its
// text, and its accelerator with what it does.
std::string entry_text(const MenuNode& node) {
  std::string out = node.kind == MenuNodeKind::Standard
                        ? std::string(standard_item_facts(node.standard).page_name)
                        : node.id;
  if (node.kind == MenuNodeKind::Standard && node.standard == StandardItem::Separator) return out;
  out += " \"" + node.text + "\"";
  if (!node.accelerator.empty())
    out += " " + node.accelerator +
           (node.accelerator_use == AcceleratorUse::Shown ? " shown" : " bound");
  return out;
}

TEST(AppMenu, LinuxPlacesWithOneNewWindowItemInFileAndWindow) {
  testing::FakeAppHandle app;
  const auto bar = build_app_menu(app, package());
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->kind, MenuNodeKind::Menu);
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> entries;
  for (const auto& submenu : bar->items) {
    EXPECT_EQ(submenu->kind, MenuNodeKind::Submenu);
    EXPECT_TRUE(submenu->enabled);
    titles.push_back(submenu->text);
    entries.emplace_back();
    for (const auto& item : submenu->items) {
      entries.back().push_back(entry_text(*item));
      EXPECT_TRUE(item->enabled);
    }
  }
  // Each title with its mnemonic.
  EXPECT_EQ(titles, (std::vector<std::string>{"_File", "_Edit", "_View", "_Window", "_Help"}));
  using Entries = std::vector<std::string>;
  const std::string new_window = "brindlex_new_window \"New Window\" CmdOrCtrl+Alt+N bound";
  // The application menu's Quit ends File and its About is Help's entry. The editing keys are
  // shown only, as the page answers them itself; the others run their entries.
  EXPECT_EQ(entries[0],
            (Entries{new_window, "Separator", "CloseWindow \"_Close Window\" CmdOrCtrl+W bound",
                     "Separator", "Quit \"_Quit\" CmdOrCtrl+Q bound"}));
  EXPECT_EQ(entries[1],
            (Entries{"Undo \"_Undo\" CmdOrCtrl+Z shown", "Redo \"_Redo\" Shift+CmdOrCtrl+Z shown",
                     "Separator", "Cut \"Cu_t\" CmdOrCtrl+X shown",
                     "Copy \"_Copy\" CmdOrCtrl+C shown", "Paste \"_Paste\" CmdOrCtrl+V shown",
                     "SelectAll \"Select _All\" CmdOrCtrl+A shown"}));
  EXPECT_EQ(entries[2], (Entries{"Fullscreen \"Toggle _Full Screen\" F11 bound"}));
  EXPECT_EQ(entries[3],
            (Entries{new_window, "Separator", "Minimize \"Mi_nimize\"", "Maximize \"Ma_ximize\"",
                     "Separator", "CloseWindow \"_Close Window\" CmdOrCtrl+W bound"}));
  EXPECT_EQ(entries[4], (Entries{"About \"_About Brindlex\""}));
  // Every accelerator is one the reader takes, and every standard item has a Linux
  // counterpart: Services, Hide and Hide Others are left out.
  for (const auto& submenu : bar->items)
    for (const auto& item : submenu->items) {
      if (!item->accelerator.empty()) {
        EXPECT_TRUE(parse_accelerator(item->accelerator)) << item->accelerator;
      }
      if (item->kind == MenuNodeKind::Standard) {
        EXPECT_TRUE(has_linux_counterpart(item->standard)) << entry_text(*item);
      }
    }
  // About shows the package.
  const auto& about = bar->items[4]->items[0]->about;
  ASSERT_TRUE(about);
  EXPECT_EQ(about->name, "Brindlex");
  EXPECT_EQ(about->version, "1.1.12");
  EXPECT_EQ(about->description, "The Brindlex workspace as a desktop application");
  EXPECT_EQ(about->website, "https://brindlex.com/");
  EXPECT_EQ(about->copyright, "2026 The Brindlex desktop team");
  EXPECT_EQ(about->authors, "The Brindlex desktop team <desktop@brindlex.com>");
}

// The standard items' table: one row per item in the enum's order (the table checks that at
// build time), page names that name one item each, and the items without a Linux
// counterpart the only ones without an action.
TEST(StandardItems, EachItemHasOneRowAndOnlyTheOtherPlatformsItemsLackAnAction) {
  std::set<std::string_view> names;
  std::vector<std::string_view> without;
  for (const StandardItemFacts& facts : standard_items()) {
    EXPECT_TRUE(names.insert(facts.page_name).second) << facts.page_name;
    if (!has_linux_counterpart(facts.item)) without.push_back(facts.page_name);
    if (!facts.accelerator.empty()) {
      EXPECT_TRUE(parse_accelerator(facts.accelerator)) << facts.accelerator;
    }
  }
  EXPECT_EQ(without, (std::vector<std::string_view>{"Hide", "HideOthers", "ShowAll", "Services"}));
  EXPECT_EQ(with_app_name(standard_item_facts(StandardItem::Quit).text, "Brindlex"),
            "Quit Brindlex");
}

TEST(MenuEvents, NewWindowContinuesTheWindowNumbers) {
  testing::FakeAppHandle app;
  ManagedStates states;
  states.window_manager.next_window_number = 3;  // two taken by window_create already
  handle_menu_event(app, states, "brindlex_new_window");
  handle_menu_event(app, states, "some_page_menu_item");
  handle_menu_event(app, states, "brindlex_new_window");
  const auto labels = app.window_labels();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_TRUE(labels[0].starts_with("brindlex-win-3-"));
  EXPECT_TRUE(labels[1].starts_with("brindlex-win-4-"));
  EXPECT_EQ(app.window(labels[0])->settings.url, "index.html?window=secondary");
}

}  // namespace
}  // namespace brindlex
