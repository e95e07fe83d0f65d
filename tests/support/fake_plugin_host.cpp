#include "fake_plugin_host.h"

#include <chrono>
#include <future>
#include <stdexcept>

#include "app/page_call.h"

namespace brindlex::testing {

void FakePluginHost::show_message(MessageDialogSpec spec,
                                  std::function<void(std::optional<std::size_t>)> done) {
  std::optional<std::size_t> answer = 0;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(spec));
    if (!message_answers_.empty()) {
      answer = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  done(answer);
}

void FakePluginHost::show_open_dialog(FileDialogSpec spec,
                                      std::function<void(Result<std::vector<std::string>>)> done) {
  std::vector<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(std::move(spec));
    if (!file_answers_.empty()) {
      answer = file_answers_.front();
      file_answers_.pop_front();
    }
  }
  done(answer);
}

void FakePluginHost::show_save_dialog(
    FileDialogSpec spec, std::function<void(Result<std::optional<std::string>>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(std::move(spec));
    if (!file_answers_.empty()) {
      if (!file_answers_.front().empty()) answer = file_answers_.front().front();
      file_answers_.pop_front();
    }
  }
  done(answer);
}

void FakePluginHost::emit_to(const std::string& target, std::string_view event,
                             std::string payload_json) {
  std::lock_guard lock(mutex_);
  targeted_events_.emplace_back(target, std::string(event));
  targeted_payloads_.push_back(std::move(payload_json));
}

Status FakePluginHost::set_page_menu(const std::string& window_label, MenuNode menu) {
  std::lock_guard lock(mutex_);
  if (!window_label.empty() && !windows_.contains(window_label)) return fail("window not found");
  menu_bars_[window_label] = std::move(menu);
  ++menu_bar_updates_;
  return Status::success();
}

Status FakePluginHost::popup_page_menu(const std::string& window_label, MenuNode menu,
                                       std::optional<PagePoint> at) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(window_label)) return fail("window not found");
  popups_.emplace_back(window_label, std::move(menu));
  last_popup_point_ = at;
  return Status::success();
}

void FakePluginHost::on_page_menu_item(
    std::function<void(const std::string& window_label, std::uint32_t rid)> activated) {
  std::lock_guard lock(mutex_);
  on_item_ = std::move(activated);
}

void FakePluginHost::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.insert(label);
}

std::optional<MenuNode> FakePluginHost::menu_bar(const std::string& window_label) {
  std::lock_guard lock(mutex_);
  auto found = menu_bars_.find(window_label);
  if (found == menu_bars_.end()) return std::nullopt;
  return found->second;
}

int FakePluginHost::menu_bar_updates() {
  std::lock_guard lock(mutex_);
  return menu_bar_updates_;
}

std::vector<std::pair<std::string, MenuNode>> FakePluginHost::popups() {
  std::lock_guard lock(mutex_);
  return popups_;
}

std::optional<PagePoint> FakePluginHost::last_popup_point() {
  std::lock_guard lock(mutex_);
  return last_popup_point_;
}

void FakePluginHost::choose(const std::string& window_label, std::uint32_t rid) {
  std::function<void(const std::string&, std::uint32_t)> on_item;
  {
    std::lock_guard lock(mutex_);
    on_item = on_item_;
  }
  if (on_item) on_item(window_label, rid);
}

void FakePluginHost::answer_message(std::optional<std::size_t> index) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(index);
}

void FakePluginHost::answer_files(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  file_answers_.push_back(std::move(paths));
}

std::vector<MessageDialogSpec> FakePluginHost::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}
std::vector<FileDialogSpec> FakePluginHost::file_dialogs() {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}
std::vector<std::string> FakePluginHost::targeted_payloads() {
  std::lock_guard lock(mutex_);
  return targeted_payloads_;
}
std::vector<std::pair<std::string, std::string>> FakePluginHost::targeted_events() {
  std::lock_guard lock(mutex_);
  return targeted_events_;
}

AppFolders test_app_folders(const std::filesystem::path& root) {
  return AppFolders{root / "config" / "com.brindlex.app", root / "data" / "com.brindlex.app",
                    root / "data" / "com.brindlex.app", root / "cache" / "com.brindlex.app",
                    root / "state" / "com.brindlex.app" / "logs"};
}

PluginHarness::PluginHarness(const std::filesystem::path& root, UpdaterSettings updater)
    : PluginHarness(test_app_folders(root), std::move(updater)) {}

PluginHarness::PluginHarness(AppFolders app_folders, UpdaterSettings updater)
    : host(std::make_shared<FakePluginHost>()),
      windowing(std::make_shared<FakeWindowing>()),
      folders(std::move(app_folders)) {
  windowing->add_window("main");
  PluginLayerSettings settings{
      {"Brindlex", "1.1.12", "com.brindlex.app", "2.50.0"}, folders, std::move(updater)};
  if (settings.updater.current_version.empty()) settings.updater.current_version = "1.1.12";
  layer = std::make_unique<PluginLayer>(build_ui_capability(), std::move(settings), host, windowing,
                                        make_curl_update_http());
  base.env.plugins = layer.get();
}

CommandReply PluginHarness::call(const std::string& command, const Json& args,
                                 const std::string& window_label, PageOrigin origin) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto replies = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  CommandRequest request;
  request.command = command;
  request.payload = to_json_text(args);
  request.window_label = window_label;
  request.page_origin = origin;
  request.reply = [promise, replies](CommandReply reply) {
    if (replies->fetch_add(1) == 0)
      promise->set_value(std::move(reply));
    else
      throw std::logic_error("a plugin command replied twice");
  };
  handle_page_call(std::move(request), base.env);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    throw std::runtime_error("no reply within 60 s");
  return future.get();
}

}  // namespace brindlex::testing
