// The window and webview modules against the fake windowing, through the real page-call
// entry, permission check and routes: no display.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/page_call.h"
#include "fake_plugin_host.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::PluginHarness;

MonitorFacts monitor(std::string name, PhysicalPosition at, PhysicalSize size, int scale) {
  return MonitorFacts{
      std::move(name), at, size, {at.x, at.y + 30}, {size.width, size.height - 30}, scale};
}

class WindowModules : public ::testing::Test {
 protected:
  WindowModules()
      : root(fs::temp_directory_path() / ("window-modules-" + std::to_string(::getpid()))),
        harness(root) {}
  ~WindowModules() override { fs::remove_all(root); }

  CommandReply call(const std::string& command, const Json& args = Json::object(),
                    const std::string& window = "main") {
    return harness.call("plugin:" + command, args, window);
  }

  // A call with the payload exactly as given: JSON text, or bytes.
  CommandReply call_payload(const std::string& command, const std::string& payload,
                            bool bytes = false) {
    CommandRequest request;
    request.command = "plugin:" + command;
    request.payload = payload;
    request.bytes_payload = bytes;
    request.window_label = "main";
    request.page_origin = PageOrigin::Shell;
    return harness.base.send(std::move(request));
  }

  testing::FakeWindowing& windows() { return *harness.windowing; }

  fs::path root;
  PluginHarness harness;
};

TEST_F(WindowModules, AWindowsFactsAreWrittenAsThePageReadsThem) {
  WindowFacts facts;
  facts.title = "Notes \"2\"";
  facts.focused = true;
  facts.maximized = false;
  facts.minimized = true;
  facts.fullscreen = false;
  facts.always_on_top = true;
  facts.visible = true;
  facts.resizable = false;
  facts.decorated = true;
  facts.closable = false;
  facts.enabled = true;
  facts.scale_factor = 2;
  facts.inner_position = {10, 52};
  facts.outer_position = {10, 20};
  facts.inner_size = {1600, 1200};
  facts.outer_size = {1600, 1232};
  facts.monitor = monitor("DP-1", {0, 0}, {3840, 2160}, 2);
  windows().add_window("notes", facts);

  const char* kMonitor =
      R"({"name":"DP-1","position":{"x":0,"y":0},"scaleFactor":2.0,"size":{"height":2160,)"
      R"("width":3840},"workArea":{"position":{"x":0,"y":30},"size":{"height":2130,)"
      R"("width":3840}}})";
  const struct {
    const char* command;
    std::string reply;
  } cases[] = {
      {"title", R"("Notes \"2\"")"},
      {"is_focused", "true"},
      {"is_maximized", "false"},
      {"is_minimized", "true"},
      {"is_fullscreen", "false"},
      {"is_always_on_top", "true"},
      {"is_visible", "true"},
      {"is_resizable", "false"},
      {"is_maximizable", "false"},  // as resizable
      {"is_minimizable", "true"},   // always
      {"is_decorated", "true"},
      {"is_closable", "false"},
      {"is_enabled", "true"},
      {"scale_factor", "2.0"},
      {"inner_position", R"({"x":10,"y":52})"},
      {"outer_position", R"({"x":10,"y":20})"},
      {"inner_size", R"({"height":1200,"width":1600})"},
      {"outer_size", R"({"height":1232,"width":1600})"},
      {"current_monitor", kMonitor},
  };
  for (const auto& c : cases) {
    // Named by the page, or the calling window's own.
    for (const auto& [args, caller] :
         {std::pair{Json{{"label", "notes"}}, "main"}, std::pair{Json::object(), "notes"},
          std::pair{Json{{"label", 7}}, "notes"}}) {
      const CommandReply reply = call(std::string("window|") + c.command, args, caller);
      EXPECT_TRUE(reply.ok) << c.command << ": " << reply.text;
      EXPECT_EQ(reply.text, c.reply) << c.command << " from " << caller;
    }
  }
  // A window not shown yet is on no monitor.
  EXPECT_EQ(call("window|current_monitor").text, "null");
}

TEST_F(WindowModules, UnknownWindowsAndWebViewsAreNamedInTheError) {
  const Json elsewhere{{"label", "elsewhere"}, {"value", "T"}};
  for (const char* command :
       {"window|title", "window|is_minimizable", "window|current_monitor", "window|close",
        "window|start_dragging", "window|set_focus", "window|set_title", "window|toggle_maximize",
        "window|internal_toggle_maximize"}) {
    const CommandReply reply = call(command, elsewhere);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.text, "window not found") << command;
  }
  for (const char* command :
       {"webview|webview_size", "webview|webview_position", "webview|print"}) {
    const CommandReply reply = call(command, elsewhere);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.text, "webview not found") << command;
  }
  // A call from a window that is gone, naming none, is about that window.
  EXPECT_EQ(call("window|is_focused", Json::object(), "gone").text, "window not found");
  EXPECT_TRUE(windows().actions().empty());
  EXPECT_TRUE(windows().prints().empty());
}

TEST_F(WindowModules, ArgumentErrorsKeepTheirTexts) {
  const struct {
    const char* command;
    const char* payload;
    const char* error;
  } cases[] = {
      {"window|set_title", "{}",
       "invalid args `value` for command `set_title`: a string is expected"},
      {"window|set_title", R"({"value":3})",
       "invalid args `value` for command `set_title`: a string is expected"},
      // The window is looked for first.
      {"window|set_title", R"({"label":"elsewhere"})", "window not found"},
      {"window|monitor_from_point", R"({"x":1})", "invalid args: x and y are required numbers"},
      {"window|monitor_from_point", R"({"x":"1","y":2})",
       "invalid args: x and y are required numbers"},
      {"webview|create_webview", R"({"options":{"label":"side"}})",
       "invalid args `windowLabel` for command `create_webview`: a string is expected"},
      {"webview|create_webview", R"({"windowLabel":null})",
       "invalid args `windowLabel` for command `create_webview`: a string is expected"},
      {"webview|create_webview", R"({"windowLabel":"main","options":{"label":"side","x":-1}})",
       "invalid webview options: `x` must be a number from 0 to 32767"},
      {"window|create", "{}", "invalid window options: an object is expected"},
      {"window|create", R"({"options":{"title":"T"}})",
       "invalid window options: a label is required"},
      {"webview|create_webview_window", R"({"options":[]})",
       "invalid window options: an object is expected"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = call_payload(c.command, c.payload);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.payload;
    EXPECT_EQ(reply.text, c.error) << c.command << " " << c.payload;
  }
  EXPECT_TRUE(windows().created_windows().empty());
  EXPECT_TRUE(windows().created_webviews().empty());
}

// The page API always sends an object; whatever else arrives counts as an empty one.
TEST_F(WindowModules, AnUnreadablePayloadIsAnEmptyOne) {
  for (const auto& [payload, bytes] :
       {std::pair{std::string("not json"), false}, std::pair{std::string("\x01\x02"), true},
        std::pair{std::string("[1,2]"), false}}) {
    CommandReply reply = call_payload("window|title", payload, bytes);
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, R"("")");  // main's, the calling window
    reply = call_payload("window|set_title", payload, bytes);
    EXPECT_EQ(reply.text, "invalid args `value` for command `set_title`: a string is expected");
  }
}

TEST_F(WindowModules, ActionsReachTheirWindow) {
  windows().add_window("second");
  windows().set_cursor(PhysicalPosition{40, 50});
  const struct {
    const char* command;
    WindowAction action;
  } cases[] = {
      {"maximize", WindowAction::Maximize},
      {"unmaximize", WindowAction::Unmaximize},
      {"toggle_maximize", WindowAction::ToggleMaximize},
      {"minimize", WindowAction::Minimize},
      {"set_focus", WindowAction::Focus},
      {"start_dragging", WindowAction::StartDragging},
      {"close", WindowAction::Close},
  };
  for (const auto& c : cases) {
    const CommandReply reply = call(std::string("window|") + c.command, Json{{"label", "second"}});
    EXPECT_TRUE(reply.ok) << c.command << ": " << reply.text;
    EXPECT_EQ(reply.text, "null");
    ASSERT_FALSE(windows().actions().empty());
    EXPECT_EQ(windows().actions().back(), std::make_pair(std::string("second"), c.action));
  }
  EXPECT_EQ(windows().window_labels(), std::vector<std::string>{"main"});  // closed

  // Facts follow the actions.
  EXPECT_TRUE(call("window|toggle_maximize").ok);
  EXPECT_EQ(call("window|is_maximized").text, "true");
  EXPECT_TRUE(call("window|toggle_maximize").ok);
  EXPECT_EQ(call("window|is_maximized").text, "false");
  ASSERT_TRUE(call("window|set_title", Json{{"value", "Renamed \xC3\xBC"}}).ok);
  EXPECT_EQ(call("window|title").text, "\"Renamed \xC3\xBC\"");

  // Without a pointer there is nothing to drag with.
  windows().set_cursor(std::nullopt);
  const CommandReply drag = call("window|start_dragging");
  EXPECT_FALSE(drag.ok);
  EXPECT_EQ(drag.text, "the pointer position is not known");
}

TEST_F(WindowModules, TheTitleBarsDoubleClickTogglesOnlyAResizableWindow) {
  WindowFacts fixed;
  fixed.resizable = false;
  windows().add_window("fixed", fixed);
  WindowFacts free;
  free.resizable = true;
  windows().add_window("free", free);
  EXPECT_EQ(call("window|internal_toggle_maximize", Json{{"label", "fixed"}}).text, "null");
  EXPECT_EQ(call("window|internal_toggle_maximize", Json{{"label", "free"}}).text, "null");
  EXPECT_EQ(
      windows().actions(),
      (std::vector<std::pair<std::string, WindowAction>>{{"free", WindowAction::ToggleMaximize}}));
  EXPECT_EQ(call("window|is_maximized", Json{{"label", "free"}}).text, "true");
}

TEST_F(WindowModules, TheDisplay) {
  // No monitor, no pointer: nothing to tell, and the cursor is an error.
  EXPECT_EQ(call("window|primary_monitor").text, "null");
  EXPECT_EQ(call("window|available_monitors").text, "[]");
  EXPECT_EQ(call("window|monitor_from_point", Json{{"x", 1}, {"y", 1}}).text, "null");
  EXPECT_EQ(call("window|cursor_position").text, "the pointer position is not known");

  const MonitorFacts left = monitor("", {0, 0}, {1920, 1080}, 1);
  MonitorFacts right = monitor("HDMI-2", {1920, 0}, {2560, 1440}, 1);
  right.name.reset();  // a display that does not tell the model
  windows().set_monitors({left, right}, std::nullopt);
  const std::string left_json =
      R"({"name":"","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,)"
      R"("width":1920},"workArea":{"position":{"x":0,"y":30},"size":{"height":1050,)"
      R"("width":1920}}})";
  const std::string right_json =
      R"({"name":null,"position":{"x":1920,"y":0},"scaleFactor":1.0,"size":{"height":1440,)"
      R"("width":2560},"workArea":{"position":{"x":1920,"y":30},"size":{"height":1410,)"
      R"("width":2560}}})";
  // A display that names no primary monitor gives its first.
  EXPECT_EQ(call("window|primary_monitor").text, left_json);
  windows().set_monitors({left, right}, 1);
  EXPECT_EQ(call("window|primary_monitor").text, right_json);
  EXPECT_EQ(call("window|available_monitors").text, "[" + left_json + "," + right_json + "]");
  // The point is rounded to the display's whole pixels.
  EXPECT_EQ(call("window|monitor_from_point", Json{{"x", 1919.6}, {"y", 10}}).text, right_json);
  EXPECT_EQ(call("window|monitor_from_point", Json{{"x", 1919.4}, {"y", 10}}).text, left_json);
  EXPECT_EQ(call("window|monitor_from_point", Json{{"x", -5}, {"y", 10}}).text, "null");

  windows().set_cursor(PhysicalPosition{-3, 700});
  EXPECT_EQ(call("window|cursor_position").text, R"({"x":-3,"y":700})");
  EXPECT_EQ(call("window|theme").text, R"("light")");
  windows().set_theme(Theme::Dark);
  EXPECT_EQ(call("window|theme").text, R"("dark")");
  EXPECT_EQ(call("window|get_all_windows").text, R"(["main"])");
  EXPECT_EQ(call("window|activity_name").text, "null");
  EXPECT_EQ(call("window|scene_identifier").text, "null");
}

TEST_F(WindowModules, CreatedWindowsAndPlacedWebViews) {
  ASSERT_TRUE(call("window|create", Json{{"options", {{"label", "second"}, {"title", "Two"}}}}).ok);
  ASSERT_TRUE(
      call("webview|create_webview_window", Json{{"options", {{"label", "third"}, {"url", "x"}}}})
          .ok);
  const auto created = windows().created_windows();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].title, "Two");
  EXPECT_EQ(created[1].url, "x");
  EXPECT_EQ(call("window|get_all_windows").text, R"(["main","second","third"])");

  const Json side{{"label", "side"}, {"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}};
  CommandReply reply =
      call("webview|create_webview", Json{{"windowLabel", "second"}, {"options", side}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  const auto placed = windows().created_webviews();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].first, "second");
  EXPECT_EQ(placed[0].second.label, "side");
  EXPECT_EQ(placed[0].second.url, "index.html");

  // A window's own web view under the window's label, then the placed ones.
  EXPECT_EQ(call("webview|get_all_webviews").text,
            R"([{"label":"main","windowLabel":"main"},{"label":"second","windowLabel":"second"},)"
            R"({"label":"third","windowLabel":"third"},{"label":"side","windowLabel":"second"}])");
  EXPECT_EQ(call("webview|webview_size", Json{{"label", "side"}}).text,
            R"({"height":200,"width":300})");
  EXPECT_EQ(call("webview|webview_position", Json{{"label", "side"}}).text, R"({"x":10,"y":20})");
  EXPECT_EQ(call("webview|print", Json::object(), "side").text, "null");
  EXPECT_EQ(windows().prints(), std::vector<std::string>{"side"});

  // Labels are taken once, by a window or a web view.
  struct {
    const char* command;
    Json args;
    const char* error;
  } taken[] = {
      {"window|create", Json{{"options", {{"label", "second"}}}},
       "a window with the label `second` already exists"},
      {"window|create", Json{{"options", {{"label", "side"}}}},
       "a webview with the label `side` already exists"},
      {"webview|create_webview", Json{{"windowLabel", "main"}, {"options", {{"label", "third"}}}},
       "a webview with the label `third` already exists"},
      {"webview|create_webview", Json{{"windowLabel", "gone"}, {"options", {{"label", "new"}}}},
       "window not found"},
  };
  for (auto& c : taken) {
    if (c.args.contains("windowLabel"))
      c.args["options"].update(Json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
    reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.text, c.error);
  }
  windows().fail_create("the shell has not been built");
  EXPECT_EQ(call("window|create", Json{{"options", {{"label", "fourth"}}}}).text,
            "the shell has not been built");
}

}  // namespace
}  // namespace brindlex
