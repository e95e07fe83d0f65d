#include "fake_windowing.h"

#include <algorithm>

namespace brindlex::testing {

FakeWindowing::Window* FakeWindowing::find(const std::string& label) {
  for (Window& window : windows_)
    if (window.label == label) return &window;
  return nullptr;
}

bool FakeWindowing::label_taken(const std::string& label) {
  return find(label) || std::any_of(placed_.begin(), placed_.end(),
                                    [&](const Placed& view) { return view.placed.label == label; });
}

std::vector<std::string> FakeWindowing::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const Window& window : windows_) labels.push_back(window.label);
  return labels;
}

std::optional<WindowFacts> FakeWindowing::window_facts(const std::string& label) {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  if (!window) return std::nullopt;
  return window->facts;
}

WindowActionResult FakeWindowing::act_on_window(const std::string& label, WindowAction action) {
  std::lock_guard lock(mutex_);
  Window* window = find(label);
  if (!window) return WindowActionResult::WindowNotFound;
  if (action == WindowAction::StartDragging && !cursor_) return WindowActionResult::PointerNotKnown;
  actions_.emplace_back(label, action);
  WindowFacts& facts = window->facts;
  switch (action) {
    case WindowAction::Close:
      std::erase_if(placed_, [&](const Placed& view) { return view.placed.window_label == label; });
      std::erase_if(windows_, [&](const Window& w) { return w.label == label; });
      break;
    case WindowAction::Maximize:
      facts.maximized = true;
      break;
    case WindowAction::Unmaximize:
      facts.maximized = false;
      break;
    case WindowAction::ToggleMaximize:
      facts.maximized = !facts.maximized;
      break;
    case WindowAction::Minimize:
      facts.minimized = true;
      break;
    case WindowAction::Focus:
      for (Window& other : windows_) other.facts.focused = false;
      facts.focused = true;
      facts.minimized = false;
      break;
    case WindowAction::StartDragging:
      break;
  }
  return WindowActionResult::Done;
}

WindowActionResult FakeWindowing::set_title(const std::string& label, const std::string& title) {
  std::lock_guard lock(mutex_);
  Window* window = find(label);
  if (!window) return WindowActionResult::WindowNotFound;
  window->facts.title = title;
  return WindowActionResult::Done;
}

Status FakeWindowing::create_window(const WindowSettings& settings) {
  std::lock_guard lock(mutex_);
  if (create_error_) return fail(*create_error_);
  if (find(settings.label))
    return fail("a window with the label `" + settings.label + "` already exists");
  if (label_taken(settings.label))
    return fail("a webview with the label `" + settings.label + "` already exists");
  created_windows_.push_back(settings);
  WindowFacts facts;
  facts.title = settings.title;
  facts.visible = settings.visible;
  facts.resizable = settings.resizable;
  facts.decorated = settings.decorations;
  facts.closable = settings.closable;
  facts.enabled = true;
  windows_.push_back({settings.label, std::move(facts), {}});
  return Status::success();
}

std::vector<MonitorFacts> FakeWindowing::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<MonitorFacts> FakeWindowing::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[*primary_];
}

std::optional<MonitorFacts> FakeWindowing::monitor_at(int x, int y) {
  std::lock_guard lock(mutex_);
  for (const MonitorFacts& monitor : monitors_)
    if (x >= monitor.position.x && x < monitor.position.x + monitor.size.width &&
        y >= monitor.position.y && y < monitor.position.y + monitor.size.height)
      return monitor;
  return std::nullopt;
}

std::optional<PhysicalPosition> FakeWindowing::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

Theme FakeWindowing::theme() {
  std::lock_guard lock(mutex_);
  return theme_;
}

Status FakeWindowing::create_webview(const std::string& window_label,
                                     const ChildWebViewSettings& settings) {
  std::lock_guard lock(mutex_);
  if (create_error_) return fail(*create_error_);
  if (!find(window_label)) return fail("window not found");
  if (label_taken(settings.label))
    return fail("a webview with the label `" + settings.label + "` already exists");
  created_webviews_.emplace_back(window_label, settings);
  placed_.push_back({{settings.label, window_label},
                     {{settings.x, settings.y}, {settings.width, settings.height}}});
  return Status::success();
}

std::vector<PlacedWebView> FakeWindowing::placed_webviews() {
  std::lock_guard lock(mutex_);
  std::vector<PlacedWebView> views;
  for (const Placed& view : placed_) views.push_back(view.placed);
  return views;
}

std::optional<WebViewFacts> FakeWindowing::webview_facts(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (const Window* window = find(label)) return window->view;
  for (const Placed& view : placed_)
    if (view.placed.label == label) return view.view;
  return std::nullopt;
}

bool FakeWindowing::print_webview(const std::string& label) {
  std::lock_guard lock(mutex_);
  const bool known = find(label) || std::any_of(placed_.begin(), placed_.end(), [&](auto& view) {
                       return view.placed.label == label;
                     });
  if (known) prints_.push_back(label);
  return known;
}

void FakeWindowing::emit_to(const std::string& target, std::string_view event,
                            std::string payload_json) {
  std::lock_guard lock(mutex_);
  targeted_events_.emplace_back(target, std::string(event));
  targeted_payloads_.push_back(std::move(payload_json));
}

void FakeWindowing::quit(std::int32_t code) {
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}

void FakeWindowing::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
}

void FakeWindowing::add_window(const std::string& label, WindowFacts facts, WebViewFacts view) {
  std::lock_guard lock(mutex_);
  windows_.push_back({label, std::move(facts), view});
}

void FakeWindowing::place_webview(const std::string& label, const std::string& window_label,
                                  WebViewFacts view) {
  std::lock_guard lock(mutex_);
  placed_.push_back({{label, window_label}, view});
}

void FakeWindowing::set_monitors(std::vector<MonitorFacts> monitors,
                                 std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void FakeWindowing::set_cursor(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

void FakeWindowing::set_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  theme_ = theme;
}

void FakeWindowing::fail_create(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  create_error_ = std::move(error);
}

std::vector<std::pair<std::string, WindowAction>> FakeWindowing::actions() {
  std::lock_guard lock(mutex_);
  return actions_;
}
std::vector<WindowSettings> FakeWindowing::created_windows() {
  std::lock_guard lock(mutex_);
  return created_windows_;
}
std::vector<std::pair<std::string, ChildWebViewSettings>> FakeWindowing::created_webviews() {
  std::lock_guard lock(mutex_);
  return created_webviews_;
}
std::vector<std::string> FakeWindowing::prints() {
  std::lock_guard lock(mutex_);
  return prints_;
}
std::vector<std::pair<std::string, std::string>> FakeWindowing::targeted_events() {
  std::lock_guard lock(mutex_);
  return targeted_events_;
}
std::vector<std::string> FakeWindowing::targeted_payloads() {
  std::lock_guard lock(mutex_);
  return targeted_payloads_;
}
std::vector<std::int32_t> FakeWindowing::exits() {
  std::lock_guard lock(mutex_);
  return exits_;
}
int FakeWindowing::restarts() {
  std::lock_guard lock(mutex_);
  return restarts_;
}

}  // namespace brindlex::testing
