#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_harness.h"
#include "fake_windowing.h"
#include "plugins/plugins.h"
#include "shell/plugin_host.h"

namespace brindlex::testing {

// Answers dialogs from a queue of prepared answers and records everything else.
class FakePluginHost : public PluginHost {
 public:
  void show_message(MessageDialogSpec spec,
                    std::function<void(std::optional<std::size_t>)> done) override;
  void show_open_dialog(FileDialogSpec spec,
                        std::function<void(Result<std::vector<std::string>>)> done) override;
  void show_save_dialog(FileDialogSpec spec,
                        std::function<void(Result<std::optional<std::string>>)> done) override;
  void emit_to(const std::string& target, std::string_view event,
               std::string payload_json) override;
  Status set_page_menu(const std::string& window_label, MenuNode menu) override;
  Status popup_page_menu(const std::string& window_label, MenuNode menu,
                         std::optional<PagePoint> at) override;
  void on_page_menu_item(
      std::function<void(const std::string& window_label, std::uint32_t rid)> activated) override;

  // Test controls: the next message dialog answers with this button index (nothing: dismissed),
  // the next file dialog with these paths.
  void answer_message(std::optional<std::size_t> index);
  void answer_files(std::vector<std::string> paths);

  std::vector<MessageDialogSpec> messages();
  std::vector<FileDialogSpec> file_dialogs();
  std::vector<std::pair<std::string, std::string>> targeted_events();  // target, event
  std::vector<std::string> targeted_payloads();                        // in the same order

  // Page menus: windows that exist ("main" from the start), the menu bars shown by window
  // label (empty: the application's), the pop-ups, and a user's choice of an entry.
  void add_window(const std::string& label);
  std::optional<MenuNode> menu_bar(const std::string& window_label);
  int menu_bar_updates();
  std::vector<std::pair<std::string, MenuNode>> popups();
  std::optional<PagePoint> last_popup_point();
  void choose(const std::string& window_label, std::uint32_t rid);

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::size_t>> message_answers_;
  std::deque<std::vector<std::string>> file_answers_;
  std::vector<MessageDialogSpec> messages_;
  std::vector<FileDialogSpec> file_dialogs_;
  std::vector<std::pair<std::string, std::string>> targeted_events_;
  std::vector<std::string> targeted_payloads_;
  std::set<std::string> windows_{"main"};
  std::map<std::string, MenuNode> menu_bars_;
  int menu_bar_updates_ = 0;
  std::vector<std::pair<std::string, MenuNode>> popups_;
  std::optional<PagePoint> last_popup_point_;
  std::function<void(const std::string&, std::uint32_t)> on_item_;
};

// The application's five folders under root, as a test's XDG home would give them.
AppFolders test_app_folders(const std::filesystem::path& root);

// A plugin layer over the fake host and the fake windowing (which has a window "main"),
// reached through the real page-call entry.
class PluginHarness {
 public:
  explicit PluginHarness(const std::filesystem::path& root, UpdaterSettings updater = {});
  // Over the given folders; an empty one stands for a folder that could not be found.
  explicit PluginHarness(AppFolders folders, UpdaterSettings updater = {});

  CommandReply call(const std::string& command, const Json& args = Json::object(),
                    const std::string& window_label = "main",
                    PageOrigin origin = PageOrigin::Shell);

  CommandHarness base;  // its fake AppHandle records events and opened URLs
  std::shared_ptr<FakePluginHost> host;
  std::shared_ptr<FakeWindowing> windowing;
  AppFolders folders;
  std::unique_ptr<PluginLayer> layer;
};

}  // namespace brindlex::testing
