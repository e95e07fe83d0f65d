#include "fake_app_handle.h"

#include <algorithm>

namespace brindlex::testing {

void FakeAppHandle::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  changed_.notify_all();
}

void FakeAppHandle::wait_until_delivered() {
  std::unique_lock lock(mutex_);
  if (behind_) ++held_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !behind_; });
}

bool FakeAppHandle::ready_or_notify(std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  if (!behind_) return true;
  ++held_;
  resumes_.push_back(std::move(resume));
  changed_.notify_all();
  return false;
}

void FakeAppHandle::set_behind(bool behind) {
  std::vector<std::function<void()>> resumes;
  {
    std::lock_guard lock(mutex_);
    behind_ = behind;
    if (!behind) resumes.swap(resumes_);
  }
  changed_.notify_all();
  for (auto& resume : resumes) resume();
}

std::size_t FakeAppHandle::held_count() {
  std::lock_guard lock(mutex_);
  return held_;
}

bool FakeAppHandle::wait_for_held(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= n; });
}

std::vector<std::string> FakeAppHandle::window_labels() {
  std::lock_guard lock(mutex_);
  return order_;
}

Result<bool> FakeAppHandle::is_focused(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  if (it->second.focus_fails) return fail("focus query failed");
  return it->second.focused;
}

Result<PhysicalPosition> FakeAppHandle::outer_position(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.position) return fail("position unavailable");
  return *it->second.position;
}

Status FakeAppHandle::set_focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  ++it->second.focus_requests;
  return {};
}

Result<bool> FakeAppHandle::set_title(const std::string& label, const std::string& title) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.title = title;
  return true;
}

Status FakeAppHandle::create_window(const WindowSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    if (create_error_) return fail(*create_error_);
    FakeWindow window;
    window.settings = settings;
    window.title = settings.title;
    if (!windows_.count(settings.label)) order_.push_back(settings.label);
    windows_[settings.label] = window;
  }
  changed_.notify_all();
  return {};
}

std::optional<std::filesystem::path> FakeAppHandle::app_data_dir() {
  std::lock_guard lock(mutex_);
  return app_data_dir_;
}

Status FakeAppHandle::open_url(const std::string& url) {
  std::unique_lock lock(mutex_);
  if (std::shared_ptr<UrlOpener> opener = url_opener_) {
    lock.unlock();
    return opener->open(url);
  }
  if (open_url_error_) return fail(*open_url_error_);
  opened_urls_.push_back(url);
  return {};
}

void FakeAppHandle::add_window(const std::string& label, FakeWindow window) {
  std::lock_guard lock(mutex_);
  window.settings.label = label;
  if (!windows_.count(label)) order_.push_back(label);
  windows_[label] = std::move(window);
}

void FakeAppHandle::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
}

std::optional<FakeWindow> FakeAppHandle::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void FakeAppHandle::set_app_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  app_data_dir_ = std::move(dir);
}

void FakeAppHandle::fail_create_window(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  create_error_ = std::move(error);
}

void FakeAppHandle::fail_open_url(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_url_error_ = std::move(error);
}

void FakeAppHandle::open_urls_with(std::shared_ptr<UrlOpener> opener) {
  std::lock_guard lock(mutex_);
  url_opener_ = std::move(opener);
}

std::vector<std::string> FakeAppHandle::opened_urls() {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<RecordedEvent> FakeAppHandle::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> FakeAppHandle::events_named(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::size_t FakeAppHandle::count(const std::string& name) {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      events_.begin(), events_.end(), [&](const RecordedEvent& e) { return e.name == name; }));
}

void FakeAppHandle::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool FakeAppHandle::wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

bool FakeAppHandle::wait_for_count(const std::string& name, std::size_t n,
                                   std::chrono::milliseconds timeout) {
  return wait_for(
      [&](const std::vector<RecordedEvent>& events) {
        return static_cast<std::size_t>(
                   std::count_if(events.begin(), events.end(),
                                 [&](const RecordedEvent& e) { return e.name == name; })) >= n;
      },
      timeout);
}

}  // namespace brindlex::testing
