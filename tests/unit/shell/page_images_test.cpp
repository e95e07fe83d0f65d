#include "shell/page_images.h"

#include <gtest/gtest.h>

#include "fake_plugin_host.h"
#include "png_encode.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

using testing::png_of;

TEST(PageImages, TheBudgetCountsImagesUntilTheirLastHolderLetsGo) {
  const ImageBudget budget(100);
  auto first = budget.hold(RgbaImage{4, 4, std::vector<std::uint8_t>(64)});
  ASSERT_TRUE(first);
  EXPECT_EQ(budget.used(), 64u);
  auto second = budget.hold(RgbaImage{4, 4, std::vector<std::uint8_t>(64)});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "the page's images would take more than 0 MiB together: close some before making more");
  auto copy = *first;  // a menu entry holding the same image
  first = fail("closed");
  EXPECT_EQ(budget.used(), 64u);
  copy.reset();
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_TRUE(budget.hold(RgbaImage{5, 5, std::vector<std::uint8_t>(100)}));
  EXPECT_EQ(budget.used(), 0u);  // the result was dropped at once
}

// Through the plugin layer: images the page holds count together, a closed one frees its
// share, and a menu icon decoded from bytes counts too.
TEST(PageImages, ThePageMayHoldOnlySoMuchImageMemory) {
  testing::TempDir dir;
  testing::PluginHarness harness(dir.path());
  const auto png = png_of(RgbaImage{4096, 4096, std::vector<std::uint8_t>(kMaxImagePixels * 4)});
  const Json bytes{{"bytes", png}};
  std::vector<std::uint32_t> rids;
  for (std::uint64_t used = 0; used + kMaxImagePixels * 4 <= kMaxPageImageBytes;
       used += kMaxImagePixels * 4) {
    const CommandReply reply = harness.call("plugin:image|from_bytes", bytes);
    ASSERT_TRUE(reply.ok) << reply.text;
    rids.push_back(Json::parse(reply.text).get<std::uint32_t>());
  }
  const std::string full =
      "the page's images would take more than 256 MiB together: close some before making more";
  EXPECT_EQ(harness.call("plugin:image|from_bytes", bytes).text, full);
  const CommandReply icon = harness.call(
      "plugin:menu|new", Json{{"kind", "Icon"}, {"options", {{"text", "i"}, {"icon", png}}}});
  EXPECT_FALSE(icon.ok);
  EXPECT_NE(icon.text.find(full), std::string::npos) << icon.text;

  ASSERT_TRUE(harness.call("plugin:resources|close", Json{{"rid", rids.back()}}).ok);
  EXPECT_TRUE(harness.call("plugin:image|from_bytes", bytes).ok);
}

TEST(PageImages, RawPixelsMustFillTheirSize) {
  EXPECT_TRUE(image_from_rgba(std::vector<std::uint8_t>(16), 2, 2));
  EXPECT_EQ(image_from_rgba(std::vector<std::uint8_t>(15), 2, 2).error(),
            "the RGBA data holds 15 bytes, 2 x 2 pixels need 16");
  EXPECT_EQ(image_from_rgba({}, 0, 0).error(), "the image has no pixels");
  EXPECT_TRUE(image_from_rgba({}, 20000, 1).error().starts_with("the image is too large"));
}

TEST(PageImages, BytesFromTheirJsonForms) {
  EXPECT_EQ(*bytes_from_json(Json::array({1, 2, 255})), (std::vector<std::uint8_t>{1, 2, 255}));
  // What JSON.stringify makes of a Uint8Array.
  EXPECT_EQ(*bytes_from_json(Json{{"1", 9}, {"0", 8}}), (std::vector<std::uint8_t>{8, 9}));
  for (const Json& bad : {Json::array({256}), Json::array({-1}), Json::array({"a"}),
                          Json{{"0", 1}, {"2", 3}}, Json("text"), Json(3)})
    EXPECT_FALSE(bytes_from_json(bad)) << bad.dump();
}

}  // namespace
}  // namespace brindlex
