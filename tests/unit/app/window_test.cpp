#include "app/window.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "command_harness.h"

namespace brindlex {
namespace {

using testing::CommandHarness;
using testing::FakeWindow;

TEST(SecondaryWindowPage, EncodesTheTargetBytewise) {
  struct Row {
    std::optional<std::string> uri, path;
    const char* page;
  } rows[] = {
      {"", "/docs", "index.html?window=secondary"},
      {"  /index.html  ", std::nullopt, "index.html?window=secondary"},
      {"/", std::nullopt, "index.html?window=secondary"},
      {std::nullopt, "/docs", "index.html?uri=%2Fdocs&window=secondary"},
      {"/notes/My File.md?x=1", std::nullopt,
       "index.html?uri=%2Fnotes%2FMy%20File.md%3Fx%3D1&window=secondary"},
      {"\xC3\xBC", std::nullopt, "index.html?uri=%C3%BC&window=secondary"},
      {"a-b.c_d~e", std::nullopt, "index.html?uri=a-b.c_d~e&window=secondary"},
      {std::nullopt, std::nullopt, "index.html?window=secondary"},
  };
  for (const auto& row : rows) {
    CommandHarness h;
    Json args = Json::object();
    if (row.uri) args["uri"] = *row.uri;
    if (row.path) args["path"] = *row.path;
    const auto reply = h.call("window_create", args);
    ASSERT_TRUE(reply.ok) << reply.text;
    const auto label = Json::parse(reply.text).get<std::string>();
    EXPECT_EQ(h.app->window(label)->settings.url, row.page);
  }
}

TEST(SecondaryWindow, LabelsSizesAndTitles) {
  CommandHarness h;
  struct Row {
    Json args;
    double width, height;
    const char* title;
  } rows[] = {
      {{{"width", 500}, {"height", 100}}, 900, 600, "Brindlex"},
      {{{"width", 2000}, {"height", 1e9}}, 2000, 1e9, "Brindlex"},
      {{{"width", -5.5}}, 900, 900, "Brindlex"},
      {Json::object(), 1400, 900, "Brindlex"},
      {{{"title", "   "}}, 1400, 900, "Brindlex"},
      {{{"title", "  Notes \n"}}, 1400, 900, "Notes"},
  };
  int n = 1;
  for (const auto& row : rows) {
    const auto reply = h.call("window_create", row.args);
    ASSERT_TRUE(reply.ok) << reply.text;
    const auto label = Json::parse(reply.text).get<std::string>();
    EXPECT_TRUE(
        std::regex_match(label, std::regex("brindlex-win-" + std::to_string(n++) + "-[0-9a-f]{8}")))
        << label;
    const auto window = h.app->window(label);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->settings.width, row.width);
    EXPECT_EQ(window->settings.height, row.height);
    EXPECT_EQ(window->settings.title, row.title);
    EXPECT_EQ(window->settings.min_width, 900);
    EXPECT_EQ(window->settings.min_height, 600);
    EXPECT_FALSE(window->settings.maximized);
    EXPECT_FALSE(window->settings.drag_drop_enabled);
    EXPECT_EQ(window->settings.title_bar_style, TitleBarStyle::Overlay);
    EXPECT_TRUE(window->settings.hidden_title);
    EXPECT_EQ(window->focus_requests, 1);
  }
  EXPECT_FALSE(h.call("window_create", R"({"width":"wide"})").ok);
}

TEST(SecondaryWindow, FailedCreationStillUsesItsNumber) {
  CommandHarness h;
  h.app->fail_create_window("no display");
  auto reply = h.call("window_create", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Failed to create Brindlex window: no display");
  h.app->fail_create_window(std::nullopt);
  reply = h.call("window_create", "{}");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(Json::parse(reply.text).get<std::string>().starts_with("brindlex-win-2-"));
}

TEST(SecondaryWindow, CascadesFromTheFocusedWindow) {
  struct Row {
    std::uint64_t number;
    PhysicalPosition anchor;
    double x, y;
  } rows[] = {
      {4, {100, 50}, 240, 190},
      {8, {100, 50}, 128, 78},
      {1, {0, 0}, 56, 56},
      {7, {-500, -20}, -276, 204},
      {7, {2147483600, 2147483647}, 2147483647, 2147483647},
  };
  for (const auto& row : rows) {
    testing::FakeAppHandle app;
    app.add_window("main", FakeWindow{.position = PhysicalPosition{1, 1}});
    app.add_window("other", FakeWindow{.focused = true, .position = row.anchor});
    auto label = open_secondary_window(app, row.number, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt);
    ASSERT_TRUE(label);
    const auto window = app.window(*label);
    ASSERT_TRUE(window->settings.x && window->settings.y);
    EXPECT_EQ(*window->settings.x, row.x);
    EXPECT_EQ(*window->settings.y, row.y);
    EXPECT_FALSE(window->settings.center);
  }
}

TEST(SecondaryWindow, AnchorFallsBackToMainThenCentres) {
  testing::FakeAppHandle app;
  app.add_window("brindlex-win-9-aaaaaaaa", FakeWindow{.focus_fails = true});
  app.add_window("main", FakeWindow{.position = PhysicalPosition{10, 20}});
  auto label =
      open_secondary_window(app, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(label);
  EXPECT_EQ(*app.window(*label)->settings.x, 10 + 84);

  testing::FakeAppHandle lonely;
  lonely.add_window("brindlex-win-3-bbbbbbbb", FakeWindow{.position = PhysicalPosition{5, 5}});
  label = open_secondary_window(lonely, 4, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(label);
  EXPECT_TRUE(lonely.window(*label)->settings.center);
  EXPECT_FALSE(lonely.window(*label)->settings.x);

  // A known anchor whose position cannot be read also centres.
  testing::FakeAppHandle blind;
  blind.add_window("main");
  label = open_secondary_window(blind, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(blind.window(*label)->settings.center);
}

TEST(WindowCommands, ListLabelsSortsBytewise) {
  CommandHarness h;
  h.app->add_window("main");
  EXPECT_EQ(h.call("window_list_labels", "{}").text, R"(["main"])");
  h.app->add_window("brindlex-win-2-0000aaaa");
  h.app->add_window("brindlex-win-10-0000bbbb");
  EXPECT_EQ(h.call("window_list_labels", "{}").text,
            R"(["brindlex-win-10-0000bbbb","brindlex-win-2-0000aaaa","main"])");
}

TEST(WindowCommands, SetTitle) {
  CommandHarness h;
  h.app->add_window("main");
  EXPECT_EQ(h.call("window_set_title", R"({"title":"  Spaced  "})").text, "true");
  EXPECT_EQ(h.app->window("main")->title, "  Spaced  ");
  EXPECT_EQ(h.call("window_set_title", R"({"label":"ghost","title":"x"})").text, "false");
  EXPECT_EQ(h.app->window("main")->title, "  Spaced  ");
  EXPECT_EQ(h.call("window_set_title", R"({"label":"main"})").text,
            "invalid args `title` for command `window_set_title`: command window_set_title "
            "missing required key title");
}

// Sizes and positions as the page's JSON gives them, held to what GTK takes.
TEST(WindowPixels, HeldToWhatGtkTakes) {
  struct Row {
    const char* json;
    int length;
    int coordinate;
  } rows[] = {
      {"1400", 1400, 1400},
      {"899.5", 900, 900},
      {"899.49", 899, 899},
      {"0.4", 1, 0},
      {"0", 1, 0},
      {"-5", 1, -5},
      {"-0.6", 1, -1},
      {"32767", 32767, 32767},
      {"32767.6", 32767, 32767},
      {"32768", 32767, 32767},
      {"2147483647", 32767, 32767},
      {"2147483648", 32767, 32767},
      {"4294967296", 32767, 32767},
      {"18446744073709551615", 32767, 32767},
      {"1e300", 32767, 32767},
      {"-2147483649", 1, -32768},
      {"-1e300", 1, -32768},
  };
  for (const Row& row : rows) {
    Json value;
    ASSERT_TRUE(parse_json(row.json, value)) << row.json;
    ASSERT_TRUE(value.is_number()) << row.json;
    const double number = value.get<double>();
    EXPECT_EQ(window_length(number), row.length) << row.json;
    EXPECT_EQ(window_coordinate(number), row.coordinate) << row.json;
  }
  // Beyond what a double holds, and not a number at all.
  EXPECT_EQ(window_length(std::numeric_limits<double>::infinity()), 32767);
  EXPECT_EQ(window_coordinate(-std::numeric_limits<double>::infinity()), -32768);
  EXPECT_EQ(window_length(std::numeric_limits<double>::quiet_NaN()), 1);
  EXPECT_EQ(to_window_pixels(5e9, 0, 100), 100);
  EXPECT_EQ(to_window_pixels(-7.7, 0, 100), 0);
}

TEST(MediaPermission, GrantsMicrophoneAndCameraOnly) {
  EXPECT_EQ(grant_media_permission(MediaPermissionKind::Microphone),
            MediaPermissionDecision::Allow);
  EXPECT_EQ(grant_media_permission(MediaPermissionKind::Camera), MediaPermissionDecision::Allow);
  EXPECT_EQ(grant_media_permission(MediaPermissionKind::Other), MediaPermissionDecision::Default);
  EXPECT_EQ(grant_media_permission(static_cast<MediaPermissionKind>(7)),
            MediaPermissionDecision::Default);
}

TEST(Uuid, IsVersionFour) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(std::regex_match(random_uuid_v4(), form));
}

}  // namespace
}  // namespace brindlex
