// What the page's menus and images cost: a change to an entry of a menu bar on show (the
// whole bar is copied for the display side), building a large menu, and decoding icons.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>

#include "fake_plugin_host.h"
#include "shell/page_images.h"
#include "temp_dir.h"

namespace {

using namespace brindlex;

// A menu bar of 10 submenus of 20 entries each, on show.
struct ShownBar {
  testing::TempDir dir;
  testing::PluginHarness harness{dir.path()};
  std::uint32_t item = 0;

  ShownBar() {
    Json submenus = Json::array();
    for (int s = 0; s < 10; ++s) {
      Json items = Json::array();
      for (int i = 0; i < 20; ++i)
        items.push_back(Json{{"id", "item-" + std::to_string(s) + "-" + std::to_string(i)},
                             {"text", "Entry " + std::to_string(i)},
                             {"accelerator", "CmdOrCtrl+Shift+" + std::to_string(i % 10)}});
      submenus.push_back(Json{{"text", "Menu " + std::to_string(s)}, {"items", items}});
    }
    const CommandReply made =
        harness.call("plugin:menu|new", Json{{"kind", "Menu"}, {"options", {{"items", submenus}}}});
    Json menu;
    parse_json(made.text, menu);
    harness.call("plugin:menu|set_as_app_menu", Json{{"rid", menu[0]}});
    CommandReply got = harness.call("plugin:menu|get",
                                    Json{{"rid", menu[0]}, {"kind", "Menu"}, {"id", "item-9-19"}});
    Json entry;
    parse_json(got.text, entry);
    item = entry[0].get<std::uint32_t>();
  }
};

void BM_SetTextOnAShownBarOf200Entries(benchmark::State& state) {
  ShownBar bar;
  int n = 0;
  for (auto _ : state) {
    const CommandReply reply = bar.harness.call(
        "plugin:menu|set_text",
        Json{{"rid", bar.item}, {"kind", "MenuItem"}, {"text", "Entry " + std::to_string(++n)}});
    if (!reply.ok) state.SkipWithError(reply.text.c_str());
  }
}
BENCHMARK(BM_SetTextOnAShownBarOf200Entries)->Unit(benchmark::kMicrosecond);

// A bar whose submenus each hold the one below twice, levels deep: the menu as drawn doubles
// with each level, the page's model grows by one entry. A change to the bottom entry.
void BM_SetTextUnderSharedSubmenus(benchmark::State& state) {
  testing::TempDir dir;
  testing::PluginHarness harness(dir.path());
  auto handle = [&](const Json& args) {
    Json out;
    parse_json(harness.call("plugin:menu|new", args).text, out);
    return out;
  };
  const Json bottom = handle(Json{{"kind", "MenuItem"}, {"options", {{"text", "bottom"}}}});
  Json below = handle(Json{{"kind", "Submenu"},
                           {"options", {{"text", "0"}, {"items", {{bottom[0], "MenuItem"}}}}}});
  for (int level = 1; level < state.range(0); ++level) {
    const Json item = Json::array({below[0], "Submenu"});
    below = handle(Json{{"kind", "Submenu"},
                        {"options", {{"text", std::to_string(level)}, {"items", {item, item}}}}});
  }
  const Json menu = handle(
      Json{{"kind", "Menu"}, {"options", {{"items", {Json::array({below[0], "Submenu"})}}}}});
  harness.call("plugin:menu|set_as_app_menu", Json{{"rid", menu[0]}});
  int n = 0;
  for (auto _ : state) {
    const CommandReply reply =
        harness.call("plugin:menu|set_text",
                     Json{{"rid", bottom[0]}, {"kind", "MenuItem"}, {"text", std::to_string(++n)}});
    if (!reply.ok) state.SkipWithError(reply.text.c_str());
  }
}
BENCHMARK(BM_SetTextUnderSharedSubmenus)->Arg(8)->Arg(22)->Unit(benchmark::kMicrosecond);

void BM_NewMenuOf200Entries(benchmark::State& state) {
  testing::TempDir dir;
  testing::PluginHarness harness(dir.path());
  Json items = Json::array();
  for (int i = 0; i < 200; ++i) items.push_back(Json{{"text", "Entry " + std::to_string(i)}});
  const Json args = Json{{"kind", "Menu"}, {"options", {{"items", items}}}};
  for (auto _ : state) {
    const CommandReply reply = harness.call("plugin:menu|new", args);
    Json handle;
    parse_json(reply.text, handle);
    harness.call("plugin:resources|close", Json{{"rid", handle[0]}});
  }
}
BENCHMARK(BM_NewMenuOf200Entries)->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> png_of_side(std::uint32_t side) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = side;
  info.height = side;
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&info, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&info, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

void BM_DecodePng(benchmark::State& state) {
  const auto png = png_of_side(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(png));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) *
                          state.range(0) * 4);
}
BENCHMARK(BM_DecodePng)->Arg(16)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
