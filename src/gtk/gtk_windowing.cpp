#include "gtk/gtk_windowing.h"
#include "gtk/main_loop.h"
#include "gtk/shell_impl.h"

namespace brindlex::gtk {
namespace {

PhysicalPosition physical_point(int x, int y, int scale) {
  return PhysicalPosition{x * scale, y * scale};
}
PhysicalSize physical_size(int width, int height, int scale) {
  return PhysicalSize{width * scale, height * scale};
}

std::optional<MonitorFacts> monitor_facts(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  MonitorFacts facts;
  if (const char* model = gdk_monitor_get_model(monitor)) facts.name = model;
  facts.position = physical_point(geometry.x, geometry.y, scale);
  facts.size = physical_size(geometry.width, geometry.height, scale);
  facts.work_area_position = physical_point(work.x, work.y, scale);
  facts.work_area_size = physical_size(work.width, work.height, scale);
  facts.scale_factor = scale;
  return facts;
}

bool pointer_position(GdkDisplay* display, int& x, int& y) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

WindowFacts facts_of(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);  // nullptr until the window is realized
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  WindowFacts facts;
  const char* title = gtk_window_get_title(window);
  facts.title = title ? title : "";
  facts.focused = gtk_window_is_active(window);
  facts.maximized = gtk_window_is_maximized(window);
  facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  facts.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  facts.visible = gtk_widget_is_visible(widget);
  facts.resizable = gtk_window_get_resizable(window);
  facts.decorated = gtk_window_get_decorated(window);
  facts.closable = gtk_window_get_deletable(window);
  facts.enabled = gtk_widget_is_sensitive(widget);
  facts.scale_factor = scale;
  facts.realized = gdk != nullptr;
  int x = 0, y = 0;
  if (gdk) gdk_window_get_origin(gdk, &x, &y);
  facts.inner_position = physical_point(x, y, scale);
  GdkRectangle frame{};
  if (gdk) gdk_window_get_frame_extents(gdk, &frame);
  facts.outer_position = physical_point(frame.x, frame.y, scale);
  facts.outer_size = physical_size(frame.width, frame.height, scale);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  facts.inner_size = physical_size(width, height, scale);
  GdkDisplay* display = gdk_display_get_default();
  if (gdk && display)
    facts.monitor = monitor_facts(gdk_display_get_monitor_at_window(display, gdk));
  return facts;
}

// Shows the print dialog of the web view's window and prints what the user chooses there.
// Returns when the dialog has been closed.
void show_print_dialog(WebKitWebView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The window may have been closed before the dialog's turn came.
  if (!gtk_widget_is_toplevel(toplevel) || !GTK_IS_WINDOW(toplevel)) return;
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  if (webkit_print_operation_run_dialog(operation, GTK_WINDOW(toplevel)) ==
      WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    // A started job keeps its operation until it has finished.
    g_signal_connect(
        operation, "finished",
        G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer) { g_object_unref(finished); }),
        nullptr);
  } else {
    g_object_unref(operation);
  }
}

}  // namespace

GtkWindow* GtkWindowing::window(const std::string& label) {
  ShellWindow* w = shell_->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

std::vector<std::string> GtkWindowing::window_labels() {
  return on_main([this] {
    std::vector<std::string> labels;
    for (ShellWindow* w : shell_->windows) labels.push_back(w->label);
    return labels;
  });
}

std::optional<WindowFacts> GtkWindowing::window_facts(const std::string& label) {
  return on_main([&]() -> std::optional<WindowFacts> {
    GtkWindow* found = window(label);
    if (!found) return std::nullopt;
    return facts_of(found);
  });
}

WindowActionResult GtkWindowing::act_on_window(const std::string& label, WindowAction action) {
  return on_main([&] {
    GtkWindow* found = window(label);
    if (!found) return WindowActionResult::WindowNotFound;
    switch (action) {
      case WindowAction::Close:
        gtk_window_close(found);
        break;
      case WindowAction::Maximize:
        gtk_window_maximize(found);
        break;
      case WindowAction::Unmaximize:
        gtk_window_unmaximize(found);
        break;
      case WindowAction::ToggleMaximize:
        if (gtk_window_is_maximized(found))
          gtk_window_unmaximize(found);
        else
          gtk_window_maximize(found);
        break;
      case WindowAction::Minimize:
        gtk_window_iconify(found);
        break;
      case WindowAction::Focus:
        gtk_window_present(found);
        break;
      case WindowAction::StartDragging: {
        int x = 0, y = 0;
        if (!pointer_position(gtk_widget_get_display(GTK_WIDGET(found)), x, y))
          return WindowActionResult::PointerNotKnown;
        gtk_window_begin_move_drag(found, 1, x, y, GDK_CURRENT_TIME);
        break;
      }
    }
    return WindowActionResult::Done;
  });
}

WindowActionResult GtkWindowing::set_title(const std::string& label, const std::string& title) {
  return on_main([&] {
    GtkWindow* found = window(label);
    if (!found) return WindowActionResult::WindowNotFound;
    gtk_window_set_title(found, title.c_str());
    return WindowActionResult::Done;
  });
}

Status GtkWindowing::create_window(const WindowSettings& settings) {
  return on_main([&] { return shell_->create_window(settings); });
}

std::vector<MonitorFacts> GtkWindowing::monitors() {
  return on_main([] {
    std::vector<MonitorFacts> found;
    GdkDisplay* display = gdk_display_get_default();
    const int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i)
      if (auto facts = monitor_facts(gdk_display_get_monitor(display, i)))
        found.push_back(std::move(*facts));
    return found;
  });
}

std::optional<MonitorFacts> GtkWindowing::primary_monitor() {
  return on_main([] {
    GdkDisplay* display = gdk_display_get_default();
    return monitor_facts(display ? gdk_display_get_primary_monitor(display) : nullptr);
  });
}

std::optional<MonitorFacts> GtkWindowing::monitor_at(int x, int y) {
  return on_main([x, y] {
    GdkDisplay* display = gdk_display_get_default();
    return monitor_facts(display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr);
  });
}

std::optional<PhysicalPosition> GtkWindowing::cursor_position() {
  return on_main([]() -> std::optional<PhysicalPosition> {
    int x = 0, y = 0;
    if (!pointer_position(gdk_display_get_default(), x, y)) return std::nullopt;
    return PhysicalPosition{x, y};
  });
}

Theme GtkWindowing::theme() {
  return on_main([] {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    if (settings)
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                   &theme_name, nullptr);
    const bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
    g_free(theme_name);
    return dark ? Theme::Dark : Theme::Light;
  });
}

Status GtkWindowing::create_webview(const std::string& window_label,
                                    const ChildWebViewSettings& settings) {
  return on_main([&] { return shell_->create_webview(window_label, settings); });
}

std::vector<PlacedWebView> GtkWindowing::placed_webviews() {
  return on_main([this] {
    std::vector<PlacedWebView> views;
    for (ChildView* c : shell_->children) views.push_back({c->label, c->window->label});
    return views;
  });
}

std::optional<WebViewFacts> GtkWindowing::webview_facts(const std::string& label) {
  return on_main([&]() -> std::optional<WebViewFacts> {
    WebKitWebView* view = shell_->find_view(label);
    if (!view) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(view);
    const int scale = gtk_widget_get_scale_factor(widget);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    // Placed web views live in windows of their own inside the overlay: the position is
    // taken in the coordinates of the toplevel window, as the window's own web view's is.
    int x = 0, y = 0;
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) x = y = 0;
    return WebViewFacts{physical_point(x, y, scale),
                        physical_size(allocation.width, allocation.height, scale)};
  });
}

bool GtkWindowing::print_webview(const std::string& label) {
  return on_main([&] {
    WebKitWebView* view = shell_->find_view(label);
    if (!view) return false;
    // The dialog runs a loop of its own until it is closed: it starts once this call has
    // returned. An idle source of its own: post_to_main would run it right here, on the main
    // thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          show_print_dialog(static_cast<WebKitWebView*>(data));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
    return true;
  });
}

void GtkWindowing::emit_to(const std::string& target, std::string_view event,
                           std::string payload_json) {
  // An empty target would reach every window.
  if (target.empty()) return;
  shell_->emit(event, std::move(payload_json), target);
}

void GtkWindowing::quit(std::int32_t code) { end_loop(code, AfterQuit::Exit); }

void GtkWindowing::restart() { end_loop(0, AfterQuit::Restart); }

void GtkWindowing::end_loop(std::int32_t code, AfterQuit after) {
  GtkWebViewShell::Impl* shell = shell_;
  post_to_main([shell, code, after] {
    if (!shell->application) return;
    shell->exit_code = code;
    shell->restart = shell->restart || after == AfterQuit::Restart;
    shell->quit();
  });
}

}  // namespace brindlex::gtk
