// The painter against GIO's own menu models, without a display: what the application's menu
// bar becomes, entry by entry (text, action, accelerator beside it), and which accelerators
// it binds.
#include "gtk/menu_painter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/menu.h"
#include "fake_app_handle.h"

namespace brindlex {
namespace {

// Actions named after their entries, and a record of what was bound.
class RecordedActions : public gtk::MenuActions {
 public:
  std::string entry_action(GtkApplication*, const MenuNode& entry) override {
    return "app.entry-" + entry.id;
  }
  std::string about_action(GtkApplication*, const MenuNode& entry) override {
    about_names.push_back(entry.about ? entry.about->name : "");
    return "app.about";
  }
  void standard_action(GtkApplication*, StandardItem item) override {
    application_items.push_back(item);
  }
  void bind(GtkApplication*, const std::string& action, const std::string& accelerator) override {
    bound.emplace_back(action, accelerator);
  }

  std::vector<std::string> about_names;
  std::vector<StandardItem> application_items;
  std::vector<std::pair<std::string, std::string>> bound;
};

std::string attribute(GMenuModel* model, int index, const char* name) {
  gchar* value = nullptr;
  if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) return "";
  std::string out = value;
  g_free(value);
  return out;
}

// The entries of a menu, a section after another ("--" between them): "label action accel",
// or for a submenu "label [ its entries ]".
std::string entries_of(GMenuModel* menu) {
  std::string out;
  const int sections = g_menu_model_get_n_items(menu);
  for (int s = 0; s < sections; ++s) {
    GMenuModel* section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
    if (!section) continue;
    if (s > 0) out += "-- ";
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      out += attribute(section, i, G_MENU_ATTRIBUTE_LABEL);
      if (GMenuModel* submenu = g_menu_model_get_item_link(section, i, G_MENU_LINK_SUBMENU)) {
        out += " [ " + entries_of(submenu) + "] ";
        g_object_unref(submenu);
        continue;
      }
      out += " " + attribute(section, i, G_MENU_ATTRIBUTE_ACTION);
      if (const std::string accel = attribute(section, i, "accel"); !accel.empty())
        out += " " + accel;
      out += "; ";
    }
    g_object_unref(section);
  }
  return out;
}

TEST(MenuPainter, TheApplicationsBarIsDrawnFromItsModel) {
  testing::FakeAppHandle app;
  PackageInfo package;
  package.name = "Brindlex";
  const auto bar = build_app_menu(app, package);
  ASSERT_TRUE(bar);
  RecordedActions actions;
  auto model = gtk::MenuPainter(actions).paint(nullptr, *bar);
  ASSERT_TRUE(model) << model.error();
  const std::string drawn = entries_of(G_MENU_MODEL(*model));
  g_object_unref(*model);
  EXPECT_EQ(drawn,
            "_File [ New Window app.entry-brindlex_new_window <Control><Alt>n; -- "
            "_Close Window win.close <Control>w; -- _Quit app.quit <Control>q; ] "
            "_Edit [ _Undo win.undo <Control>z; _Redo win.redo <Control><Shift>z; -- "
            "Cu_t win.cut <Control>x; _Copy win.copy <Control>c; _Paste win.paste <Control>v; "
            "Select _All win.select-all <Control>a; ] "
            "_View [ Toggle _Full Screen win.toggle-fullscreen F11; ] "
            "_Window [ New Window app.entry-brindlex_new_window <Control><Alt>n; -- "
            "Mi_nimize win.minimize; Ma_ximize win.zoom; -- "
            "_Close Window win.close <Control>w; ] "
            "_Help [ _About Brindlex app.about; ] ");
  // Only the bound accelerators run their entries; the editing keys stay the page's.
  EXPECT_EQ(actions.bound, (std::vector<std::pair<std::string, std::string>>{
                               {"app.entry-brindlex_new_window", "<Control><Alt>n"},
                               {"win.close", "<Control>w"},
                               {"app.quit", "<Control>q"},
                               {"win.toggle-fullscreen", "F11"},
                               {"app.entry-brindlex_new_window", "<Control><Alt>n"},
                               {"win.close", "<Control>w"}}));
  EXPECT_EQ(actions.application_items, std::vector<StandardItem>{StandardItem::Quit});
  EXPECT_EQ(actions.about_names, std::vector<std::string>{"Brindlex"});
}

// The page's menus: items without a Linux counterpart are left out, separators start
// sections (none left empty), a submenu placed twice is drawn once, and an accelerator that
// cannot be drawn fails the painting with the entry named.
TEST(MenuPainter, PageMenusLeaveOutWhatLinuxLacks) {
  auto standard = [](StandardItem item, std::string text) {
    auto node = std::make_shared<MenuNode>();
    node->kind = MenuNodeKind::Standard;
    node->standard = item;
    node->text = std::move(text);
    return node;
  };
  auto item = std::make_shared<MenuNode>();
  item->kind = MenuNodeKind::Check;
  item->id = "wrap";
  item->text = "Wrap";
  item->accelerator = "Alt+Z";
  const auto shared = menu_node(MenuNodeKind::Submenu, "Shared", {item});
  MenuNode menu{.kind = MenuNodeKind::Menu};
  menu.items = {menu_node(
      MenuNodeKind::Submenu, "App",
      {standard(StandardItem::Hide, "Hide Brindlex"), standard(StandardItem::Separator, ""),
       standard(StandardItem::Services, "Services"), standard(StandardItem::Separator, ""),
       standard(StandardItem::Quit, "Quit Brindlex"), shared, shared})};
  RecordedActions actions;
  auto model = gtk::MenuPainter(actions).paint(nullptr, menu);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(entries_of(G_MENU_MODEL(*model)),
            "App [ Quit Brindlex app.quit; Shared [ Wrap app.entry-wrap <Alt>z; ] "
            "Shared [ Wrap app.entry-wrap <Alt>z; ] ] ");
  g_object_unref(*model);
  // The page's own entries bind their accelerator, once for the submenu made once; the
  // standard ones bind none of their own.
  EXPECT_EQ(actions.bound,
            (std::vector<std::pair<std::string, std::string>>{{"app.entry-wrap", "<Alt>z"}}));

  item->accelerator = "Hyper+Q";
  EXPECT_EQ(gtk::MenuPainter(actions).paint(nullptr, menu).error(),
            "invalid accelerator `Hyper+Q` for menu item `wrap`");
}

}  // namespace
}  // namespace brindlex
