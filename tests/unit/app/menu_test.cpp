#include "app/menu.h"

#include <gtest/gtest.h>

#include "app/managed_states.h"
#include "fake_app_handle.h"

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

TEST(AppMenu, LinuxPlacesWithOneNewWindowItemInFileAndWindow) {
  testing::FakeAppHandle app;
  const auto bar = build_app_menu(app, package());
  ASSERT_TRUE(bar);
  std::vector<std::string> titles;
  for (const auto& submenu : bar->submenus) titles.push_back(submenu.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"_File", "_Edit", "_View", "_Window", "_Help"}));
  const auto roles = [&](int i) {
    std::vector<MenuRole> out;
    for (const auto& item : bar->submenus[i].items) out.push_back(item.role);
    return out;
  };
  using R = MenuRole;
  // The application menu's Quit ends File and its About is Help's entry.
  EXPECT_EQ(roles(0),
            (std::vector<R>{R::Custom, R::Separator, R::CloseWindow, R::Separator, R::Quit}));
  EXPECT_EQ(roles(1), (std::vector<R>{R::Undo, R::Redo, R::Separator, R::Cut, R::Copy, R::Paste,
                                      R::SelectAll}));
  EXPECT_EQ(roles(2), (std::vector<R>{R::ToggleFullScreen}));
  EXPECT_EQ(roles(3), (std::vector<R>{R::Custom, R::Separator, R::Minimize, R::Zoom, R::Separator,
                                      R::CloseWindow}));
  EXPECT_EQ(roles(4), (std::vector<R>{R::About}));
  EXPECT_TRUE(bar->submenus[3].window_menu);
  EXPECT_TRUE(bar->submenus[4].help_menu);
  for (const int i : {0, 3}) {
    const auto& item = bar->submenus[i].items[0];
    EXPECT_EQ(item.id, "brindlex_new_window");
    EXPECT_EQ(item.text, "New Window");
    EXPECT_EQ(item.accelerator, "CmdOrCtrl+Alt+N");
    EXPECT_TRUE(item.enabled);
  }
  EXPECT_EQ(bar->about_name, "Brindlex");
  EXPECT_EQ(bar->about_version, "1.1.12");
  EXPECT_EQ(bar->about_description, "The Brindlex workspace as a desktop application");
  EXPECT_EQ(bar->about_website, "https://brindlex.com/");
  EXPECT_EQ(bar->about_copyright, "2026 The Brindlex desktop team");
  EXPECT_EQ(bar->about_authors, "The Brindlex desktop team <desktop@brindlex.com>");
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

TEST(RunEvents, ReopenOpensASecondaryWindowOnlyWhenNoneIsVisible) {
  testing::FakeAppHandle app;
  ManagedStates states;
  handle_run_event(app, states,
                   RunEvent{.kind = RunEventKind::Reopen, .has_visible_windows = true});
  EXPECT_TRUE(app.window_labels().empty());
  handle_run_event(app, states, RunEvent{.kind = RunEventKind::Reopen});
  ASSERT_EQ(app.window_labels().size(), 1u);
  EXPECT_TRUE(app.window_labels()[0].starts_with("brindlex-win-1-"));
  handle_run_event(app, states, RunEvent{.kind = RunEventKind::ExitRequested});
  handle_run_event(app, states, RunEvent{.kind = RunEventKind::Other});
  EXPECT_EQ(app.window_labels().size(), 1u);
}

}  // namespace
}  // namespace brindlex
