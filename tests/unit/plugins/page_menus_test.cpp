#include "plugins/page_menus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file_read.h"
#include "fake_plugin_host.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

using testing::PluginHarness;

// The page's menus through the real plugin layer, over the fake display side.
class PageMenusTest : public ::testing::Test {
 protected:
  PageMenusTest() : harness(dir.path()) {}

  Json ok(const std::string& command, const Json& args = Json::object(),
          const std::string& window = "main") {
    const CommandReply reply = harness.call("plugin:menu|" + command, args, window);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    Json value;
    EXPECT_TRUE(parse_json(reply.text, value)) << reply.text;
    return value;
  }
  std::string refused(const std::string& command, const Json& args) {
    const CommandReply reply = harness.call("plugin:menu|" + command, args);
    EXPECT_FALSE(reply.ok) << command << " answered " << reply.text;
    return reply.text;
  }

  // [rid, id] of a new entry.
  Json make(const std::string& kind, const Json& options) {
    return ok("new", Json{{"kind", kind}, {"options", options}});
  }

  // The "File" menu of most tests: a plain item, a check item and a submenu with one item.
  Json file_menu() {
    const Json recent = Json{{"id", "recent"},
                             {"text", "Recent"},
                             {"items", Json::array({Json{{"id", "notes"}, {"text", "notes.md"}}})}};
    const Json file =
        Json{{"text", "File"},
             {"items", Json::array({Json{{"id", "open"}, {"text", "Open"}},
                                    Json{{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
                                    Json{{"item", "Separator"}}, recent})}};
    return make("Menu", Json{{"items", Json::array({file})}});
  }

  // Waits for the fake host to have seen n targeted events.
  bool wait_for_events(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (harness.host->targeted_events().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  testing::TempDir dir;
  PluginHarness harness;
};

TEST_F(PageMenusTest, BuildsMenusAndFindsTheirEntries) {
  const Json menu = file_menu();
  const auto rid = menu[0].get<std::uint32_t>();
  const Json top = ok("items", Json{{"rid", rid}, {"kind", "Menu"}});
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0][2], "Submenu");
  const Json file = ok("items", Json{{"rid", top[0][0]}, {"kind", "Submenu"}});
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(file[0][1], "open");
  EXPECT_EQ(file[1][2], "Check");
  EXPECT_EQ(file[2][2], "Predefined");
  // get looks below the submenus too.
  const Json notes = ok("get", Json{{"rid", rid}, {"kind", "Menu"}, {"id", "notes"}});
  ASSERT_TRUE(notes.is_array());
  EXPECT_EQ(notes[2], "MenuItem");
  EXPECT_TRUE(ok("get", Json{{"rid", rid}, {"kind", "Menu"}, {"id", "nothing"}}).is_null());

  const Json wrap = file[1];
  const Json handle = Json{{"rid", wrap[0]}, {"kind", "Check"}};
  EXPECT_EQ(ok("text", handle), "Wrap");
  EXPECT_EQ(ok("is_checked", handle), true);
  ok("set_checked", Json{{"rid", wrap[0]}, {"kind", "Check"}, {"checked", false}});
  EXPECT_EQ(ok("is_checked", handle), false);
  ok("set_text", Json{{"rid", wrap[0]}, {"kind", "Check"}, {"text", "Word wrap"}});
  ok("set_enabled", Json{{"rid", wrap[0]}, {"kind", "Check"}, {"enabled", false}});
  EXPECT_EQ(ok("text", handle), "Word wrap");
  EXPECT_EQ(ok("is_enabled", handle), false);
  ok("set_accelerator", Json{{"rid", wrap[0]}, {"kind", "Check"}, {"accelerator", "Alt+Z"}});
  ok("set_accelerator", Json{{"rid", wrap[0]}, {"kind", "Check"}, {"accelerator", nullptr}});
  // Punctuation and function keys that GTK reads (tests/unit/gtk/accelerator_test.cpp holds
  // every key against its parser).
  for (const char* accelerator : {"CmdOrCtrl+,", "CmdOrCtrl+=", "CmdOrCtrl+-", "CmdOrCtrl+/",
                                  "Super+;", "CmdOrCtrl+`", "F24"})
    ok("set_accelerator", Json{{"rid", wrap[0]}, {"kind", "Check"}, {"accelerator", accelerator}});

  // Items without an id of their own get a unique one.
  const Json plain = make("MenuItem", Json{{"text", "Plain"}});
  EXPECT_EQ(plain[1], std::to_string(plain[0].get<std::uint32_t>()));
  const Json about = make("Predefined", Json{{"item", Json{{"About", nullptr}}}});
  EXPECT_EQ(ok("text", Json{{"rid", about[0]}, {"kind", "Predefined"}}), "About Brindlex");
}

TEST_F(PageMenusTest, AddsAndRemovesItemsByPosition) {
  const Json menu = make("Submenu", Json{{"text", "Edit"}});
  const Json self = Json{{"rid", menu[0]}, {"kind", "Submenu"}};
  const Json a = make("MenuItem", Json{{"id", "a"}, {"text", "A"}});
  const Json c = make("MenuItem", Json{{"id", "c"}, {"text", "C"}});
  auto ids = [&] {
    std::string out;
    for (const Json& item : ok("items", self)) out += item[1].get<std::string>();
    return out;
  };
  auto with = [&](Json args, const Json& extra) {
    args.update(extra);
    return args;
  };
  ok("append", with(self, {{"items", Json::array({Json::array({c[0], "MenuItem"})})}}));
  ok("prepend", with(self, {{"items", Json::array({Json::array({a[0], "MenuItem"})})}}));
  ok("insert", with(self, {{"items", Json{{"id", "b"}, {"text", "B"}}}, {"position", 1}}));
  EXPECT_EQ(ids(), "abc");
  EXPECT_EQ(refused("insert", with(self, {{"items", Json::array()}, {"position", 4}})),
            "position 4 is out of range (3 items)");
  ok("remove", with(self, {{"item", Json::array({a[0], "MenuItem"})}}));
  EXPECT_EQ(ids(), "bc");
  EXPECT_EQ(refused("remove", with(self, {{"item", Json::array({a[0], "MenuItem"})}})),
            "the item is not in this menu");
  const Json removed = ok("remove_at", with(self, {{"position", 1}}));
  EXPECT_EQ(removed[1], "c");
  EXPECT_TRUE(ok("remove_at", with(self, {{"position", 5}})).is_null());
  EXPECT_EQ(ids(), "b");
}

TEST_F(PageMenusTest, RefusesWhatAMenuCannotHold) {
  const Json menu = make("Menu", Json::object());
  const Json sub = make("Submenu", Json{{"text", "Outer"}});
  const Json inner = make("Submenu", Json{{"text", "Inner"}});
  const Json item = make("MenuItem", Json{{"text", "Item"}});
  ok("append", Json{{"rid", sub[0]},
                    {"kind", "Submenu"},
                    {"items", Json::array({Json::array({inner[0], "Submenu"})})}});
  struct Case {
    std::string command;
    Json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"new", Json{{"kind", "Widget"}}, "unknown menu item kind `Widget`"},
      {"new", Json{{"kind", "MenuItem"}, {"options", Json{{"id", "x"}}}},
       "invalid args `options` for command `new`: `text` is required"},
      {"new", Json{{"kind", "MenuItem"}, {"options", Json{{"text", "x"}, {"enabled", "yes"}}}},
       "invalid args `options` for command `new`: `enabled` must be a bool"},
      {"new", Json{{"kind", "Predefined"}, {"options", Json{{"item", "Teleport"}}}},
       "invalid args `options` for command `new`: unknown standard menu item `Teleport`"},
      {"new",
       Json{{"kind", "MenuItem"}, {"options", Json{{"text", "x"}, {"accelerator", "Hyper+Q"}}}},
       "invalid args `options` for command `new`: invalid accelerator `Hyper+Q`"},
      {"set_accelerator", Json{{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", "F36"}},
       "invalid args `accelerator` for command `set_accelerator`: invalid accelerator `F36`"},
      {"set_accelerator", Json{{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", "F01"}},
       "invalid args `accelerator` for command `set_accelerator`: invalid accelerator `F01`"},
      {"set_accelerator",
       Json{{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", "CmdOrCtrl+\u00e9"}},
       "invalid args `accelerator` for command `set_accelerator`: invalid accelerator "
       "`CmdOrCtrl+\u00e9`"},
      {"append",
       Json{{"rid", inner[0]},
            {"kind", "Submenu"},
            {"items", Json::array({Json::array({sub[0], "Submenu"})})}},
       "invalid args `items` for command `append`: a submenu cannot contain itself"},
      {"append",
       Json{{"rid", sub[0]},
            {"kind", "Submenu"},
            {"items", Json::array({Json::array({menu[0], "Menu"})})}},
       "invalid args `items` for command `append`: a menu cannot be an item of another menu"},
      {"append", Json{{"rid", item[0]}, {"kind", "MenuItem"}, {"items", Json::array()}},
       "only a Menu or a Submenu holds items"},
      {"text", Json{{"rid", item[0]}, {"kind", "Check"}},
       "no Check is known under id " + std::to_string(item[0].get<std::uint32_t>())},
      {"text", Json{{"rid", 99999}, {"kind", "MenuItem"}}, "no MenuItem is known under id 99999"},
      {"is_checked", Json{{"rid", item[0]}, {"kind", "MenuItem"}},
       "a MenuItem has no checked state"},
      {"set_accelerator", Json{{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", 5}},
       "invalid args `accelerator` for command `set_accelerator`: an accelerator is a text such "
       "as \"CmdOrCtrl+K\""},
      {"set_icon", Json{{"rid", item[0]}, {"kind", "MenuItem"}, {"icon", nullptr}},
       "a MenuItem has no icon"},
      {"set_as_app_menu", Json{{"rid", sub[0]}},
       "no Menu is known under id " + std::to_string(sub[0].get<std::uint32_t>())},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.command, c.args), c.text) << c.command;
  // Nothing refused was shown.
  EXPECT_EQ(harness.host->menu_bar_updates(), 0);
}

TEST_F(PageMenusTest, MenuBarsFollowTheirMenusChanges) {
  const Json menu = file_menu();
  EXPECT_TRUE(ok("set_as_app_menu", Json{{"rid", menu[0]}}).is_null());
  auto bar = harness.host->menu_bar("");
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->items.size(), 1u);
  EXPECT_EQ(bar->items[0]->text, "File");
  ASSERT_EQ(bar->items[0]->items.size(), 4u);
  EXPECT_TRUE(bar->items[0]->items[1]->checked);

  // A change to an entry deep inside shows at once.
  const Json open = ok("get", Json{{"rid", menu[0]}, {"kind", "Menu"}, {"id", "open"}});
  ok("set_text", Json{{"rid", open[0]}, {"kind", "MenuItem"}, {"text", "Open…"}});
  EXPECT_EQ(harness.host->menu_bar("")->items[0]->items[0]->text, "Open…");

  // A second menu takes the place of the first, which comes back as the previous one.
  const Json other = make("Menu", Json{{"items", Json::array({Json{{"text", "Only"}}})}});
  const Json previous = ok("set_as_app_menu", Json{{"rid", other[0]}});
  EXPECT_EQ(previous, menu);
  EXPECT_EQ(harness.host->menu_bar("")->items[0]->text, "Only");

  // Window menus: the calling window by default, another by label, an unknown one refused.
  harness.host->add_window("second");
  ok("set_as_window_menu", Json{{"rid", menu[0]}});
  ok("set_as_window_menu", Json{{"rid", other[0]}, {"window", "second"}});
  EXPECT_EQ(harness.host->menu_bar("main")->items[0]->text, "File");
  EXPECT_EQ(harness.host->menu_bar("second")->items[0]->text, "Only");
  EXPECT_EQ(refused("set_as_window_menu", Json{{"rid", menu[0]}, {"window", "gone"}}),
            "window not found");

  // The other platform's Window and Help menus: accepted, nothing to show.
  const Json sub = ok("items", Json{{"rid", menu[0]}, {"kind", "Menu"}})[0];
  const int updates = harness.host->menu_bar_updates();
  EXPECT_TRUE(ok("set_as_windows_menu_for_nsapp", Json{{"rid", sub[0]}}).is_null());
  EXPECT_TRUE(ok("set_as_help_menu_for_nsapp", Json{{"rid", sub[0]}}).is_null());
  EXPECT_EQ(harness.host->menu_bar_updates(), updates);
}

TEST_F(PageMenusTest, ChoosingAnEntryTellsItsWindowAndFlipsACheck) {
  const Json menu = file_menu();
  ok("set_as_app_menu", Json{{"rid", menu[0]}});
  const Json open = ok("get", Json{{"rid", menu[0]}, {"kind", "Menu"}, {"id", "open"}});
  const Json wrap = ok("get", Json{{"rid", menu[0]}, {"kind", "Menu"}, {"id", "wrap"}});

  harness.host->choose("main", open[0].get<std::uint32_t>());
  ASSERT_TRUE(wait_for_events(1));
  harness.host->choose("main", wrap[0].get<std::uint32_t>());
  ASSERT_TRUE(wait_for_events(2));
  const auto events = harness.host->targeted_events();
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"main", "menu:item-activated"}));
  EXPECT_EQ(harness.host->targeted_payloads()[0], R"({"id":"open"})");
  EXPECT_EQ(harness.host->targeted_payloads()[1], R"({"id":"wrap"})");
  EXPECT_EQ(ok("is_checked", Json{{"rid", wrap[0]}, {"kind", "Check"}}), false);
  EXPECT_FALSE(harness.host->menu_bar("")->items[0]->items[1]->checked);

  // A disabled entry says nothing.
  ok("set_enabled", Json{{"rid", open[0]}, {"kind", "MenuItem"}, {"enabled", false}});
  harness.host->choose("main", open[0].get<std::uint32_t>());
  harness.host->choose("main", wrap[0].get<std::uint32_t>());
  ASSERT_TRUE(wait_for_events(3));
  EXPECT_EQ(harness.host->targeted_payloads().back(), R"({"id":"wrap"})");
}

TEST_F(PageMenusTest, PopsUpAtThePointItIsGiven) {
  const Json menu = file_menu();
  const Json args = Json{{"rid", menu[0]}, {"kind", "Menu"}};
  auto at = [&](const Json& point) {
    Json with = args;
    with["at"] = point;
    return with;
  };
  ok("popup", at(Json{{"Logical", {{"x", 10}, {"y", 20.5}}}}));
  EXPECT_EQ(harness.host->last_popup_point()->y, 20.5);
  EXPECT_FALSE(harness.host->last_popup_point()->physical);
  ok("popup", at(Json{{"Physical", {{"x", 4}, {"y", 8}}}}));
  EXPECT_TRUE(harness.host->last_popup_point()->physical);
  ok("popup", args);
  EXPECT_FALSE(harness.host->last_popup_point());
  EXPECT_EQ(harness.host->popups().size(), 3u);
  EXPECT_EQ(refused("popup", at(Json{{"x", "left"}})).rfind("invalid args `at`", 0), 0u);
  Json elsewhere = args;
  elsewhere["window"] = "gone";
  EXPECT_EQ(refused("popup", elsewhere), "window not found");
}

TEST_F(PageMenusTest, AClosedHandleLeavesTheEntryInItsMenu) {
  const Json menu = file_menu();
  const Json open = ok("get", Json{{"rid", menu[0]}, {"kind", "Menu"}, {"id", "open"}});
  ASSERT_TRUE(harness.call("plugin:resources|close", Json{{"rid", open[0]}}).ok);
  EXPECT_FALSE(harness.call("plugin:resources|close", Json{{"rid", open[0]}}).ok);
  EXPECT_FALSE(harness.call("plugin:menu|text", Json{{"rid", open[0]}, {"kind", "MenuItem"}}).ok);
  // Listing the menu hands the page the same entry again.
  EXPECT_EQ(ok("get", Json{{"rid", menu[0]}, {"kind", "Menu"}, {"id", "open"}}), open);
  EXPECT_EQ(ok("text", Json{{"rid", open[0]}, {"kind", "MenuItem"}}), "Open");
}

TEST_F(PageMenusTest, TheDefaultMenuHasTheUsualSubmenus) {
  const Json menu = ok("create_default");
  std::string titles;
  for (const Json& sub : ok("items", Json{{"rid", menu[0]}, {"kind", "Menu"}}))
    titles += ok("text", Json{{"rid", sub[0]}, {"kind", "Submenu"}}).get<std::string>() + " ";
  EXPECT_EQ(titles, "File Edit View Window Help ");
}

// What the display side is given of the page's entries: the page's own texts (no mnemonic
// added), its accelerators bound to their entries, the standard entries with no accelerator
// of their own, and About with the page's name and version.
TEST_F(PageMenusTest, TheShownMenuCarriesThePagesTextsAndKeys) {
  const Json about = make(
      "Predefined", Json{{"item", Json{{"About", Json{{"name", "Notes"}, {"version", "2"}}}}}});
  const Json quit = make("Predefined", Json{{"item", "Quit"}});
  const Json copy = make("Predefined", Json{{"item", "Copy"}, {"text", "Copy text"}});
  const Json open = make("MenuItem", Json{{"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}});
  const Json items =
      Json::array({Json::array({about[0], "Predefined"}), Json::array({quit[0], "Predefined"}),
                   Json::array({copy[0], "Predefined"}), Json::array({open[0], "MenuItem"})});
  const Json submenu = Json{{"text", "_App"}, {"items", items}};
  const Json menu = make("Menu", Json{{"items", Json::array({submenu})}});
  ok("set_as_app_menu", Json{{"rid", menu[0]}});
  const auto bar = harness.host->menu_bar("");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->kind, MenuNodeKind::Menu);
  EXPECT_EQ(bar->rid, menu[0].get<std::uint32_t>());
  ASSERT_EQ(bar->items.size(), 1u);
  const MenuNode& app = *bar->items[0];
  EXPECT_EQ(app.kind, MenuNodeKind::Submenu);
  EXPECT_EQ(app.text, "_App");
  ASSERT_EQ(app.items.size(), 4u);
  struct Expected {
    MenuNodeKind kind;
    StandardItem standard;
    std::string text;
    std::string accelerator;
  };
  const Expected expected[] = {
      {MenuNodeKind::Standard, StandardItem::About, "About Notes", ""},
      {MenuNodeKind::Standard, StandardItem::Quit, "Quit Brindlex", ""},
      {MenuNodeKind::Standard, StandardItem::Copy, "Copy text", ""},
      {MenuNodeKind::Item, StandardItem::Separator, "Open", "CmdOrCtrl+O"},
  };
  for (std::size_t i = 0; i < app.items.size(); ++i) {
    const MenuNode& node = *app.items[i];
    EXPECT_EQ(node.kind, expected[i].kind) << i;
    if (node.kind == MenuNodeKind::Standard) {
      EXPECT_EQ(node.standard, expected[i].standard) << i;
    }
    EXPECT_EQ(node.text, expected[i].text) << i;
    EXPECT_EQ(node.accelerator, expected[i].accelerator) << i;
    EXPECT_EQ(node.accelerator_use, AcceleratorUse::Bound) << i;
  }
  EXPECT_EQ(app.items[3]->rid, open[0].get<std::uint32_t>());
  ASSERT_TRUE(app.items[0]->about);
  EXPECT_EQ(app.items[0]->about->name, "Notes");
  EXPECT_EQ(app.items[0]->about->version, "2");
  // An About without facts of its own names the application.
  const Json plain_about = make("Predefined", Json{{"item", Json{{"About", nullptr}}}});
  const Json popup =
      make("Menu", Json{{"items", Json::array({Json::array({plain_about[0], "Predefined"})})}});
  ok("popup", Json{{"rid", popup[0]}, {"kind", "Menu"}});
  const auto shown = harness.host->popups().back().second;
  ASSERT_EQ(shown.items.size(), 1u);
  ASSERT_TRUE(shown.items[0]->about);
  EXPECT_EQ(shown.items[0]->text, "About Brindlex");
  EXPECT_EQ(shown.items[0]->about->name, "Brindlex");
}

TEST_F(PageMenusTest, ImagesServeAsIcons) {
  const CommandReply made = harness.call(
      "plugin:image|new",
      Json{{"rgba", Json::array({255, 0, 0, 255, 0, 0, 255, 255})}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(made.ok) << made.text;
  const std::string image = made.text;
  EXPECT_EQ(harness.call("plugin:image|size", Json{{"rid", std::stoul(image)}}).text,
            R"({"width":2,"height":1})");
  EXPECT_EQ(harness.call("plugin:image|rgba", Json{{"rid", std::stoul(image)}}).text,
            "[255,0,0,255,0,0,255,255]");
  EXPECT_EQ(harness
                .call("plugin:image|new",
                      Json{{"rgba", Json::array({1, 2})}, {"width", 2}, {"height", 1}})
                .text,
            "the RGBA data holds 2 bytes, 2 x 1 pixels need 8");
  EXPECT_EQ(harness.call("plugin:image|from_bytes", Json{{"bytes", Json::array({1, 2, 3})}}).text,
            "unsupported image format: PNG and ICO images are read");

  const Json item = make("Icon", Json{{"text", "Red"}, {"icon", std::stoul(image)}});
  const Json menu = make("Menu", Json{{"items", Json::array({Json::array({item[0], "Icon"})})}});
  ok("set_as_app_menu", Json{{"rid", menu[0]}});
  auto icon = harness.host->menu_bar("")->items[0]->icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  // The icon outlives the page's handle of the image.
  ASSERT_TRUE(harness.call("plugin:resources|close", Json{{"rid", std::stoul(image)}}).ok);
  ok("set_text", Json{{"rid", item[0]}, {"kind", "Icon"}, {"text", "Still red"}});
  EXPECT_TRUE(harness.host->menu_bar("")->items[0]->icon);
  EXPECT_EQ(refused("set_icon", Json{{"rid", item[0]}, {"kind", "Icon"}, {"icon", 777777}}),
            "invalid args `icon` for command `set_icon`: no image is known under id 777777");
  ok("set_icon", Json{{"rid", item[0]}, {"kind", "Icon"}, {"icon", nullptr}});
  EXPECT_FALSE(harness.host->menu_bar("")->items[0]->icon);
}

// Each submenu holds the one below it twice: the menu the user sees doubles with each level,
// but the page's model, and every walk over it, grows by one entry per level.
TEST_F(PageMenusTest, SharedSubmenusAreVisitedOnce) {
  Json below = make("Submenu", Json{{"text", "0"}, {"items", Json::array({Json{{"text", "x"}}})}});
  const Json bottom = below;
  for (int level = 1; level <= 40; ++level) {
    const Json item = Json::array({below[0], "Submenu"});
    below = make("Submenu", Json{{"text", std::to_string(level)}, {"items", {item, item}}});
  }
  const Json menu =
      make("Menu", Json{{"items", Json::array({Json::array({below[0], "Submenu"})})}});
  ok("set_as_app_menu", Json{{"rid", menu[0]}});
  const auto bar = harness.host->menu_bar("");
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->items[0]->items.size(), 2u);
  EXPECT_EQ(bar->items[0]->items[0], bar->items[0]->items[1]);  // one node, twice
  EXPECT_EQ(bar->items[0]->items[0]->text, "39");

  // The cycle check and the search by id cross the shared levels once too.
  EXPECT_EQ(refused("append", Json{{"rid", bottom[0]},
                                   {"kind", "Submenu"},
                                   {"items", Json::array({Json::array({below[0], "Submenu"})})}}),
            "invalid args `items` for command `append`: a submenu cannot contain itself");
  EXPECT_EQ(ok("get", Json{{"rid", menu[0]}, {"kind", "Menu"}, {"id", "no-such-id"}}), Json());
}

// Submenus built one inside the next, from the top down, stop at the nesting bound; the
// refused change leaves the menus as they were.
TEST_F(PageMenusTest, SubmenusNestAtMostToTheBound) {
  const Json menu = make("Menu", Json::object());
  Json parent = Json::array({menu[0], "Menu"});
  Json last;
  for (std::size_t height = 2; height <= kMaxJsonDepth; ++height) {
    last = make("Submenu", Json{{"text", std::to_string(height)}});
    ok("append", Json{{"rid", parent[0]},
                      {"kind", parent[1]},
                      {"items", Json::array({Json::array({last[0], "Submenu"})})}});
    parent = Json::array({last[0], "Submenu"});
  }
  const Json one_more = make("Submenu", Json{{"text", "deeper"}});
  EXPECT_EQ(
      refused("append", Json{{"rid", last[0]},
                             {"kind", "Submenu"},
                             {"items", Json::array({Json::array({one_more[0], "Submenu"})})}}),
      "invalid args `items` for command `append`: submenus may nest at most 512 levels deep");
  // A plain item below the deepest submenu is one level more as well.
  EXPECT_FALSE(
      harness
          .call("plugin:menu|append",
                Json{{"rid", last[0]}, {"kind", "Submenu"}, {"items", Json{{"text", "leaf"}}}})
          .ok);
  EXPECT_EQ(ok("items", Json{{"rid", last[0]}, {"kind", "Submenu"}}), Json::array());
}

// An image path that names a device, a FIFO or a link to one is refused at once, as an
// image and as a menu icon; nothing is read from it.
TEST_F(PageMenusTest, ImagePathsThatAreNoFileAreRefused) {
  const std::string fifo = dir.at("icon.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.png");
  for (const std::string& path : {std::string("/dev/zero"), fifo, dir.at("zero.png")}) {
    const CommandReply image = harness.call("plugin:image|from_path", Json{{"path", path}});
    EXPECT_FALSE(image.ok) << path;
    EXPECT_EQ(image.text, kNotRegularFileText) << path;
    const CommandReply item =
        harness.call("plugin:menu|new",
                     Json{{"kind", "Icon"}, {"options", Json{{"text", "Red"}, {"icon", path}}}});
    EXPECT_FALSE(item.ok) << path;
    EXPECT_NE(item.text.find(kNotRegularFileText), std::string::npos) << item.text;
  }
}

}  // namespace
}  // namespace brindlex
