#include "gtk/gtk_shell.h"
#include "gtk/shell_impl.h"

#include <cstdio>

#include "gtk/web_context.h"
#include "platform/process_services.h"

namespace brindlex {
namespace {

GdkPixbuf* icon_pixbuf(const std::vector<unsigned char>& rgba) {
  if (rgba.size() != 32 * 32 * 4) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

GtkWebViewShell::GtkWebViewShell() : impl_(std::make_shared<Impl>()) {
  impl_->windowing = std::make_shared<gtk::GtkWindowing>(impl_.get());
  impl_->handle = gtk::make_gtk_app_handle(impl_.get());
  impl_->plugin_host = make_gtk_plugin_host(impl_->windowing);
}

GtkWebViewShell::~GtkWebViewShell() = default;

std::shared_ptr<AppHandle> GtkWebViewShell::handle() { return impl_->handle; }

std::shared_ptr<PluginHost> GtkWebViewShell::plugin_host() { return impl_->plugin_host; }

std::shared_ptr<Windowing> GtkWebViewShell::windowing() { return impl_->windowing; }

Status GtkWebViewShell::build(WebViewShellSetup setup) {
  Impl& shell = *impl_;
  shell.setup = std::move(setup);
  const std::string& id = shell.setup.application_id;
  if (!g_application_id_is_valid(id.c_str())) return fail("invalid application id: " + id);
  // WebKit named its default data folders after the program; remember that name before the
  // program name becomes the application id.
  const std::string earlier_name = program_name_before_identity();
  // One identity for the desktop: the program name gives the X11 WM_CLASS instance and the
  // Wayland app id, the program class the WM_CLASS class; both match the desktop entry.
  if (g_strcmp0(g_get_prgname(), id.c_str()) != 0) g_set_prgname(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const bool has_x11 = x11 && *x11, has_wayland = wayland && *wayland;
    if (!has_x11 && !has_wayland)
      return fail("cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    std::string named;
    if (has_wayland) named += std::string("WAYLAND_DISPLAY=") + wayland;
    if (has_x11) named += std::string(named.empty() ? "" : ", ") + "DISPLAY=" + x11;
    return fail("cannot open display: " + named);
  }
  gdk_set_program_class(id.c_str());
  g_set_application_name(shell.setup.product_name.c_str());
  // The windows' icon is the theme's icon named after the application id, as the desktop
  // entry names it, so that the desktop takes each size it draws from the installed files. A
  // program that is not installed (one of a build tree) finds no such icon, and a name alone
  // would leave its windows with none: they keep the compiled pixels then.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str())) {
    gtk_window_set_default_icon_name(id.c_str());
  } else if (GdkPixbuf* icon = icon_pixbuf(shell.setup.default_window_icon_rgba)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  shell.web_context = gtk::new_shell_web_context(shell, earlier_name);
  shell.application = gtk::new_shell_application(id);
  return shell.build_menu(shell.setup.menu);
}

namespace {

void on_startup(GApplication* app, gpointer data) {
  auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
  if (shell->menubar)
    gtk_application_set_menubar(GTK_APPLICATION(app), G_MENU_MODEL(shell->menubar));
  for (const auto& [action, accel] : shell->accelerators) {
    const char* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(app), action.c_str(), accels);
  }
}

void on_activate(GApplication* app, gpointer data) {
  auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
  if (!shell->ready) {
    shell->ready = true;
    // Keep the application alive through the ready handling, whatever happens to its windows.
    g_application_hold(app);
    if (shell->on_ready) shell->on_ready();
    g_application_release(app);
    return;
  }
  // A second launch of the application lands here: it brings the running window forward
  // (the most recently focused one), de-iconified, and reports the reopen.
  // A hidden window stays hidden: the reopen handler decides what to show then.
  GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(app));
  if (window && gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_window_deiconify(window);
    gtk_window_present(window);
  }
  RunEvent event{RunEventKind::Reopen};
  for (ShellWindow* w : shell->windows)
    event.has_visible_windows = event.has_visible_windows || gtk_widget_get_visible(w->window);
  shell->deliver_run_event(event);
}

void on_shutdown(GApplication*, gpointer data) {
  auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
  shell->request_exit();
  shell->deliver_run_event(RunEvent{RunEventKind::Exit});
  // No page is left to wait for.
  shell->gate.close();
}

}  // namespace

int GtkWebViewShell::run(std::function<void()> on_ready, RunEventHandler on_run_event) {
  Impl& shell = *impl_;
  if (!shell.application) return 1;
  shell.on_ready = std::move(on_ready);
  shell.on_run_event = std::move(on_run_event);

  g_signal_connect(shell.application, "startup", G_CALLBACK(on_startup), impl_.get());
  g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), impl_.get());
  g_signal_connect(shell.application, "shutdown", G_CALLBACK(on_shutdown), impl_.get());
  // Arguments are not the toolkit's to read: the program takes no options.
  const int status = g_application_run(G_APPLICATION(shell.application), 0, nullptr);
  if (shell.restart) {
    // The application's file as it was settled at start-up, so that an installed update is
    // the program that runs.
    if (Status restarted = restart_program(application_file()); !restarted)
      std::fprintf(stderr, "restart failed: %s\n", restarted.error().c_str());
  }
  return shell.exit_code.value_or(status);
}

}  // namespace brindlex
