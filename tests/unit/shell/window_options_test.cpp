#include "shell/window_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brindlex {
namespace {

TEST(JsonNumberAt, ReadsOnlyNumbers) {
  const Json object = Json::parse(
      R"({"int": -3, "unsigned": 7, "float": 2.5, "text": "4", "flag": true, "none": null})");
  EXPECT_EQ(json_number_at(object, "int"), -3.0);
  EXPECT_EQ(json_number_at(object, "unsigned"), 7.0);
  EXPECT_EQ(json_number_at(object, "float"), 2.5);
  for (const char* key : {"text", "flag", "none", "missing"})
    EXPECT_EQ(json_number_at(object, key), std::nullopt) << key;
}

TEST(WindowSettingsFrom, RefusesWhatIsNoWindow) {
  struct Row {
    const char* options;
    const char* error;
  } rows[] = {
      {"null", "invalid window options: an object is expected"},
      {"[]", "invalid window options: an object is expected"},
      {R"("main")", "invalid window options: an object is expected"},
      {"{}", "invalid window options: a label is required"},
      {R"({"label": ""})", "invalid window options: a label is required"},
      {R"({"label": 5})", "invalid window options: a label is required"},
      {R"({"label": null, "url": "a.html"})", "invalid window options: a label is required"},
  };
  for (const Row& row : rows) {
    const auto settings = window_settings_from(Json::parse(row.options));
    ASSERT_FALSE(settings) << row.options;
    EXPECT_EQ(settings.error(), row.error) << row.options;
  }
}

TEST(WindowSettingsFrom, ALabelAloneGivesTheDefaultsOfAWindowMadeLater) {
  const auto settings = window_settings_from(Json::parse(R"({"label": "second"})"));
  ASSERT_TRUE(settings) << settings.error();
  const WindowSettings defaults;
  EXPECT_EQ(settings->label, "second");
  EXPECT_FALSE(settings->create);
  EXPECT_EQ(settings->url, defaults.url);
  EXPECT_EQ(settings->title, "");
  EXPECT_EQ(settings->width, defaults.width);
  EXPECT_EQ(settings->height, defaults.height);
  EXPECT_FALSE(settings->min_width || settings->min_height || settings->max_width ||
               settings->max_height || settings->x || settings->y);
  EXPECT_EQ(settings->resizable, defaults.resizable);
  EXPECT_EQ(settings->visible, defaults.visible);
  EXPECT_EQ(settings->always_on_top, defaults.always_on_top);
}

TEST(WindowSettingsFrom, ReadsEveryMemberItKnows) {
  const auto settings = window_settings_from(Json::parse(R"({
      "label": "w", "url": "https://example.com/", "title": "Notes",
      "width": 1024.5, "height": 0, "minWidth": 200, "minHeight": 100,
      "maxWidth": 4000, "maxHeight": 3000, "x": -50, "y": 40000,
      "center": true, "maximized": true, "fullscreen": true, "resizable": false,
      "closable": false, "decorations": false, "visible": false, "focus": false,
      "alwaysOnTop": true, "alwaysOnBottom": true, "skipTaskbar": true,
      "transparent": true, "somethingElse": [1, 2]})"));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->url, "https://example.com/");
  EXPECT_EQ(settings->title, "Notes");
  // Numbers pass as given: the shell holds them to what GTK takes when it builds the window.
  EXPECT_EQ(settings->width, 1024.5);
  EXPECT_EQ(settings->height, 0);
  EXPECT_EQ(settings->min_width, 200);
  EXPECT_EQ(settings->min_height, 100);
  EXPECT_EQ(settings->max_width, 4000);
  EXPECT_EQ(settings->max_height, 3000);
  EXPECT_EQ(settings->x, -50);
  EXPECT_EQ(settings->y, 40000);
  EXPECT_TRUE(settings->center);
  EXPECT_TRUE(settings->maximized);
  EXPECT_TRUE(settings->fullscreen);
  EXPECT_FALSE(settings->resizable);
  EXPECT_FALSE(settings->closable);
  EXPECT_FALSE(settings->decorations);
  EXPECT_FALSE(settings->visible);
  EXPECT_FALSE(settings->focus);
  EXPECT_TRUE(settings->always_on_top);
  EXPECT_TRUE(settings->always_on_bottom);
  EXPECT_TRUE(settings->skip_taskbar);
  // Not a member the page may set here.
  EXPECT_FALSE(settings->transparent);
}

TEST(WindowSettingsFrom, MembersOfAnotherTypeKeepTheirDefaults) {
  const auto settings = window_settings_from(Json::parse(R"({
      "label": "w", "url": 3, "title": false, "width": "wide", "height": null,
      "minWidth": "1", "x": [], "center": "yes", "resizable": 0, "visible": null})"));
  ASSERT_TRUE(settings) << settings.error();
  const WindowSettings defaults;
  EXPECT_EQ(settings->url, defaults.url);
  EXPECT_EQ(settings->title, "");
  EXPECT_EQ(settings->width, defaults.width);
  EXPECT_EQ(settings->height, defaults.height);
  EXPECT_FALSE(settings->min_width);
  EXPECT_FALSE(settings->x);
  EXPECT_FALSE(settings->center);
  EXPECT_TRUE(settings->resizable);
  EXPECT_TRUE(settings->visible);
}

TEST(ChildWebViewSettingsFrom, ReadsAPlacedView) {
  struct Row {
    const char* options;
    ChildWebViewSettings expected;
  } rows[] = {
      {R"({"label": "side", "x": 0, "y": 0, "width": 1, "height": 1})",
       {"side", "index.html", 0, 0, 1, 1}},
      {R"({"label": "side", "url": null, "x": 32767, "y": 32767, "width": 32767,
           "height": 32767})",
       {"side", "index.html", 32767, 32767, 32767, 32767}},
      // Fractions round to the nearest pixel; unknown members are left alone.
      {R"({"label": "p", "url": "https://example.com/", "x": 2.5, "y": 10.4, "width": 1.5,
           "height": 300.6, "transparent": true, "focus": "no"})",
       {"p", "https://example.com/", 3, 10, 2, 301}},
  };
  for (const Row& row : rows) {
    const auto settings = child_webview_settings_from(Json::parse(row.options));
    ASSERT_TRUE(settings) << row.options << ": " << settings.error();
    EXPECT_EQ(settings->label, row.expected.label) << row.options;
    EXPECT_EQ(settings->url, row.expected.url) << row.options;
    EXPECT_EQ(settings->x, row.expected.x) << row.options;
    EXPECT_EQ(settings->y, row.expected.y) << row.options;
    EXPECT_EQ(settings->width, row.expected.width) << row.options;
    EXPECT_EQ(settings->height, row.expected.height) << row.options;
  }
}

TEST(ChildWebViewSettingsFrom, NamesTheFirstMemberItCannotTake) {
  const std::string invalid = "invalid webview options: ";
  const std::string x = invalid + "`x` must be a number from 0 to 32767";
  const std::string y = invalid + "`y` must be a number from 0 to 32767";
  const std::string width = invalid + "`width` must be a number from 1 to 32767";
  const std::string height = invalid + "`height` must be a number from 1 to 32767";
  struct Row {
    const char* options;
    std::string error;
  } rows[] = {
      {"null", invalid + "an object is expected"},
      {"[1]", invalid + "an object is expected"},
      {R"({"x": 0, "y": 0, "width": 1, "height": 1})", invalid + "a label is required"},
      {R"({"label": "", "x": 0, "y": 0, "width": 1, "height": 1})",
       invalid + "a label is required"},
      {R"({"label": 1, "x": 0, "y": 0, "width": 1, "height": 1})", invalid + "a label is required"},
      {R"({"label": "v", "url": 5, "x": 0, "y": 0, "width": 1, "height": 1})",
       invalid + "`url` must be a string"},
      {R"({"label": "v"})", x},
      {R"({"label": "v", "x": -1, "y": 0, "width": 1, "height": 1})", x},
      {R"({"label": "v", "x": -0.2, "y": 0, "width": 1, "height": 1})", x},
      {R"({"label": "v", "x": 32767.5, "y": 0, "width": 1, "height": 1})", x},
      {R"({"label": "v", "x": "1", "y": 0, "width": 1, "height": 1})", x},
      {R"({"label": "v", "x": true, "y": 0, "width": 1, "height": 1})", x},
      {R"({"label": "v", "x": 0, "width": 1, "height": 1})", y},
      {R"({"label": "v", "x": 0, "y": 40000, "width": 1, "height": 1})", y},
      {R"({"label": "v", "x": 0, "y": 0, "width": 0, "height": 1})", width},
      {R"({"label": "v", "x": 0, "y": 0, "width": 0.9, "height": 1})", width},
      {R"({"label": "v", "x": 0, "y": 0, "width": null, "height": 1})", width},
      {R"({"label": "v", "x": 0, "y": 0, "width": 1, "height": 1e9})", height},
      {R"({"label": "v", "x": 0, "y": 0, "width": 1})", height},
      // Every member is wrong: the first in the order x, y, width, height is named.
      {R"({"label": "v", "x": -1, "y": -1, "width": 0, "height": 0})", x},
  };
  for (const Row& row : rows) {
    const auto settings = child_webview_settings_from(Json::parse(row.options));
    ASSERT_FALSE(settings) << row.options;
    EXPECT_EQ(settings.error(), row.error) << row.options;
  }
}

}  // namespace
}  // namespace brindlex
