#include "gtk/main_loop.h"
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

  std::vector<std::string> window_labels() override {
    return on_main([this] {
      std::vector<std::string> labels;
      for (ShellWindow* w : shell_->windows) labels.push_back(w->label);
      return labels;
    });
  }

  Result<bool> is_focused(const std::string& label) override {
    return on_main([&]() -> Result<bool> {
      ShellWindow* w = shell_->find(label);
      if (!w) return fail("window not found: " + label);
      return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w->window)));
    });
  }

  Result<PhysicalPosition> outer_position(const std::string& label) override {
    return on_main([&]() -> Result<PhysicalPosition> {
      ShellWindow* w = shell_->find(label);
      if (!w) return fail("window not found: " + label);
      GdkWindow* gdk = gtk_widget_get_window(w->window);
      if (!gdk) return fail("window is not shown: " + label);
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      const int scale = gdk_window_get_scale_factor(gdk);
      return PhysicalPosition{frame.x * scale, frame.y * scale};
    });
  }

  Status set_focus(const std::string& label) override {
    return on_main([&]() -> Status {
      ShellWindow* w = shell_->find(label);
      if (!w) return fail("window not found: " + label);
      gtk_window_present(GTK_WINDOW(w->window));
      return Status::success();
    });
  }

  Result<bool> set_title(const std::string& label, const std::string& title) override {
    return on_main([&]() -> Result<bool> {
      // The window that hosts the web view of that label, its own or a placed one.
      ShellWindow* w = shell_->find(label);
      if (!w) {
        ChildView* placed = shell_->find_child(label);
        if (!placed) return false;
        w = placed->window;
      }
      // A window whose web views do not all carry its own label is not retitled.
      for (const ChildView* c : shell_->children)
        if (c->window == w && c->label != w->label) return false;
      gtk_window_set_title(GTK_WINDOW(w->window), valid_utf8(title).c_str());
      return true;
    });
  }

  Status create_window(const WindowSettings& settings) override {
    return on_main([&] { return shell_->create_window(settings); });
  }

  std::optional<std::filesystem::path> app_data_dir() override {
    return app_data_dir_for(shell_->setup.application_id);
  }

  Status open_url(const std::string& url) override { return opener_->open(url); }

 private:
  GtkWebViewShell::Impl* shell_;
  std::shared_ptr<UrlOpener> opener_ = make_system_url_opener();
};

}  // namespace

std::shared_ptr<AppHandle> make_gtk_app_handle(GtkWebViewShell::Impl* shell) {
  return std::make_shared<GtkAppHandle>(shell);
}

}  // namespace gtk

}  // namespace brindlex
