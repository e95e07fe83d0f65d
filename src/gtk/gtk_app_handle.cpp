#include "gtk/shell_impl.h"

#include "platform/app_paths.h"
#include "platform/url_opener.h"

namespace brindlex {
namespace gtk {
namespace {

class GtkAppHandle : public AppHandle {
 public:
  explicit GtkAppHandle(GtkWebViewShell::Impl* shell) : shell_(shell) {}

  void emit(std::string_view event, std::string payload_json) override {
    shell_->emit(event, std::move(payload_json));
  }

  void wait_until_delivered() override { shell_->gate.wait(); }

  bool ready_or_notify(std::function<void()> resume) override {
    return shell_->gate.ready_or_notify(std::move(resume));
  }

  // The window members are those of the shell's Windowing, with this interface's texts.
  std::vector<std::string> window_labels() override { return windowing().window_labels(); }

  Result<bool> is_focused(const std::string& label) override {
    const auto facts = windowing().window_facts(label);
    if (!facts) return fail("window not found: " + label);
    return facts->focused;
  }

  Result<PhysicalPosition> outer_position(const std::string& label) override {
    const auto facts = windowing().window_facts(label);
    if (!facts) return fail("window not found: " + label);
    if (!facts->realized) return fail("window is not shown: " + label);
    return facts->outer_position;
  }

  Status set_focus(const std::string& label) override {
    if (windowing().act_on_window(label, WindowAction::Focus) == WindowActionResult::Done)
      return Status::success();
    return fail("window not found: " + label);
  }

  Result<bool> set_title(const std::string& label, const std::string& title) override {
    return set_title_for_bridge(windowing(), label, title);
  }

  Status create_window(const WindowSettings& settings) override {
    return windowing().create_window(settings);
  }

  std::optional<std::filesystem::path> app_data_dir() override {
    return app_data_dir_for(shell_->setup.application_id);
  }

  Status open_url(const std::string& url) override { return opener_->open(url); }

 private:
  Windowing& windowing() { return *shell_->windowing; }

  GtkWebViewShell::Impl* shell_;
  std::shared_ptr<UrlOpener> opener_ = make_system_url_opener();
};

}  // namespace

std::shared_ptr<AppHandle> make_gtk_app_handle(GtkWebViewShell::Impl* shell) {
  return std::make_shared<GtkAppHandle>(shell);
}

}  // namespace gtk

}  // namespace brindlex
