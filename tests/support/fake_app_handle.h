#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_opener.h"
#include "shell/app_handle.h"

namespace brindlex::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text as emitted
};

struct FakeWindow {
  WindowSettings settings;
  std::string title;
  bool focused = false;
  bool focus_fails = false;
  std::optional<PhysicalPosition> position;  // nothing: the position query fails
  int focus_requests = 0;
};

// Records events and holds fake windows; safe to use from any thread.
class FakeAppHandle : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override;
  // Behind only while a test says so (set_behind).
  void wait_until_delivered() override;
  bool ready_or_notify(std::function<void()> resume) override;
  std::vector<std::string> window_labels() override;
  Result<bool> is_focused(const std::string& label) override;
  Result<PhysicalPosition> outer_position(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Result<bool> set_title(const std::string& label, const std::string& title) override;
  Status create_window(const WindowSettings& settings) override;
  std::optional<std::filesystem::path> app_data_dir() override;
  Status open_url(const std::string& url) override;

  // Test controls.
  void add_window(const std::string& label, FakeWindow window = {});
  void remove_window(const std::string& label);
  std::optional<FakeWindow> window(const std::string& label);
  void set_app_data_dir(std::optional<std::filesystem::path> dir);
  // Plays pages that are behind: producers wait until it is set back to false.
  void set_behind(bool behind);
  // How many times a producer found the pages behind.
  std::size_t held_count();
  // Waits until producers have found the pages behind at least n times; false on timeout.
  bool wait_for_held(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void fail_create_window(std::optional<std::string> error);
  void fail_open_url(std::optional<std::string> error);
  // Opens URLs with opener (the system's, say) instead of recording them.
  void open_urls_with(std::shared_ptr<UrlOpener> opener);
  std::vector<std::string> opened_urls();

  std::vector<RecordedEvent> events();
  std::vector<RecordedEvent> events_named(const std::string& name);
  std::size_t count(const std::string& name);
  void clear_events();
  // Waits until pred holds for the recorded events; false on timeout.
  bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until at least n events of that name have been emitted.
  bool wait_for_count(const std::string& name, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> order_;  // window labels in creation order
  std::map<std::string, FakeWindow> windows_;
  std::optional<std::filesystem::path> app_data_dir_;
  std::optional<std::string> create_error_;
  std::optional<std::string> open_url_error_;
  std::shared_ptr<UrlOpener> url_opener_;
  std::vector<std::string> opened_urls_;
  bool behind_ = false;
  std::size_t held_ = 0;
  std::vector<std::function<void()>> resumes_;
};

}  // namespace brindlex::testing
