#include "shell/windowing.h"

#include <gtest/gtest.h>

#include "fake_windowing.h"

namespace brindlex {
namespace {

using testing::FakeWindowing;

std::string title_of(FakeWindowing& windowing, const std::string& label) {
  return windowing.window_facts(label).value().title;
}

// The page bridge retitles the window of a web view only while that window shows no other
// page; the plugin's window|set_title has no such rule.
TEST(BridgeTitleRule, RetitlesOnlyAWindowThatShowsOnePage) {
  FakeWindowing windowing;
  windowing.add_window("main");
  windowing.add_window("split");
  windowing.place_webview("side", "split");

  const struct {
    const char* webview;
    bool retitled;
  } cases[] = {
      {"main", true},
      {"split", false},  // holds "side" too
      {"side", false},   // its window holds "split"'s own page
      {"gone", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_title_for_bridge(windowing, c.webview, std::string("T ") + c.webview), c.retitled)
        << c.webview;
  }
  EXPECT_EQ(title_of(windowing, "main"), "T main");
  EXPECT_EQ(title_of(windowing, "split"), "");
  EXPECT_EQ(windowing.set_title("split", "plain"), WindowActionResult::Done);
  EXPECT_EQ(title_of(windowing, "split"), "plain");

  // The bridge's title is made valid UTF-8 before the toolkit sees it.
  EXPECT_TRUE(set_title_for_bridge(windowing, "main",
                                   "a\xFF"
                                   "b"));
  EXPECT_EQ(title_of(windowing, "main"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace brindlex
