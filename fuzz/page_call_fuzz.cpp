// Page calls through the real entry and the plugin layer over the fake host. An input is a
// command name, a line end and the payload's JSON text. Every call must be answered, once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_call.h"
#include "fake_plugin_host.h"
#include "json_mutator.h"
#include "temp_dir.h"

namespace {

using namespace brindlex;

// What the page may call here: the plugin commands that answer without the network.
constexpr std::string_view kCommands[] = {"plugin:app|name",
                                          "plugin:app|version",
                                          "plugin:dialog|message",
                                          "plugin:dialog|open",
                                          "plugin:dialog|save",
                                          "plugin:event|emit",
                                          "plugin:event|emit_to",
                                          "plugin:event|listen",
                                          "plugin:event|unlisten",
                                          "plugin:fs|exists",
                                          "plugin:fs|mkdir",
                                          "plugin:fs|read_dir",
                                          "plugin:fs|read_file",
                                          "plugin:fs|read_text_file",
                                          "plugin:fs|read_text_file_lines",
                                          "plugin:fs|read_text_file_lines_next",
                                          "plugin:image|from_bytes",
                                          "plugin:image|new",
                                          "plugin:image|rgba",
                                          "plugin:image|size",
                                          "plugin:opener|open_url",
                                          "plugin:path|basename",
                                          "plugin:path|dirname",
                                          "plugin:path|extname",
                                          "plugin:path|is_absolute",
                                          "plugin:path|join",
                                          "plugin:path|normalize",
                                          "plugin:path|resolve",
                                          "plugin:path|resolve_directory",
                                          "plugin:process|exit",
                                          "plugin:resources|close",
                                          "plugin:shell|open",
                                          "plugin:menu|new",
                                          "plugin:menu|append",
                                          "plugin:menu|prepend",
                                          "plugin:menu|insert",
                                          "plugin:menu|remove",
                                          "plugin:menu|remove_at",
                                          "plugin:menu|items",
                                          "plugin:menu|get",
                                          "plugin:menu|popup",
                                          "plugin:menu|create_default",
                                          "plugin:menu|set_as_app_menu",
                                          "plugin:menu|set_as_window_menu",
                                          "plugin:menu|text",
                                          "plugin:menu|set_text",
                                          "plugin:menu|is_enabled",
                                          "plugin:menu|set_enabled",
                                          "plugin:menu|set_accelerator",
                                          "plugin:menu|is_checked",
                                          "plugin:menu|set_checked",
                                          "plugin:menu|set_icon",
                                          "plugin:window|set_title",
                                          "plugin:window|set_size",
                                          "plugin:webview|create_webview",
                                          "page_unknown_command"};

const brindlex::fuzz::JsonWords& words() {
  static const brindlex::fuzz::JsonWords w{
      {"options",  "multiple", "directory", "filters",     "name",    "extensions", "defaultPath",
       "title",    "event",    "target",    "kind",        "label",   "payload",    "handler",
       "path",     "paths",    "baseDir",   "recursive",   "rid",     "rgba",       "width",
       "height",   "bytes",    "url",       "with",        "items",   "item",       "id",
       "text",     "enabled",  "checked",   "accelerator", "icon",    "position",   "window",
       "at",       "x",        "y",         "code",        "message", "kind",       "buttons",
       "directory"},
      {"",
       "e",
       "main",
       "Any",
       "AnyLabel",
       "Window",
       "Webview",
       "WebviewWindow",
       "App",
       "Submenu",
       "MenuItem",
       "Check",
       "Predefined",
       "Icon",
       "$APPDATA/x",
       "$APPDATA/../x",
       "https://example.com/",
       "mailto:a@b",
       "file:///etc/passwd",
       "CmdOrCtrl+Q",
       "..",
       "/",
       "Separator",
       "Copy",
       "Quit"}};
  return w;
}

const std::unique_ptr<testing::TempDir>& folder() {
  static const auto dir = std::make_unique<testing::TempDir>();
  return dir;
}

// A fresh layer now and then, so that what the calls keep (resources, recorded calls) stays
// small over a long run.
testing::PluginHarness& harness() {
  const std::filesystem::path& root = folder()->path();  // made first, so removed last
  static std::unique_ptr<testing::PluginHarness> h;
  static int uses = 0;
  if (!h || ++uses % 2000 == 0) {
    h.reset();
    h = std::make_unique<testing::PluginHarness>(root);
  }
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  if (line == std::string_view::npos) return 0;
  const std::string_view command = input.substr(0, line);
  bool known = false;
  for (std::string_view c : kCommands) known = known || c == command;
  if (!known) return 0;

  testing::PluginHarness& h = harness();
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto replies = std::make_shared<std::atomic<int>>(0);
  CommandRequest request;
  request.command = std::string(command);
  request.payload = std::string(input.substr(line + 1));
  request.window_label = "main";
  request.page_origin = PageOrigin::Shell;
  request.reply = [promise, replies](CommandReply reply) {
    if (replies->fetch_add(1) != 0) {
      std::fprintf(stderr, "a page call was answered twice\n");
      std::abort();
    }
    promise->set_value(std::move(reply));
  };
  auto future = promise->get_future();
  handle_page_call(std::move(request), h.base.env);
  if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    std::fprintf(stderr, "a page call was never answered\n");
    std::abort();
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::mt19937 rng(seed);
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t line = input.find('\n');
  std::string command = line == std::string::npos ? std::string() : input.substr(0, line);
  std::string payload = line == std::string::npos ? input : input.substr(line + 1);
  const auto choice = rng() % 8;
  if (line == std::string::npos || choice == 0) {
    command = std::string(kCommands[rng() % std::size(kCommands)]);
  } else if (choice == 1 || !brindlex::fuzz::mutate_json(payload, rng, words())) {
    const std::size_t room = max_size > command.size() + 1 ? max_size - command.size() - 1 : 0;
    if (room == 0) return size;
    const std::size_t used = std::min(payload.size(), room);
    payload.resize(room);
    payload.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(payload.data()), used, room));
  }
  const std::string out = command + "\n" + payload;
  if (out.size() > max_size) return size;
  std::copy(out.begin(), out.end(), data);
  return out.size();
}
