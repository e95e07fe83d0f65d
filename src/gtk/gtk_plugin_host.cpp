#include "gtk/gtk_plugin_host.h"
#include "gtk/main_loop.h"
#include "gtk/page_menu_actions.h"

#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "shell/window_options.h"
#include "shell/window_settings.h"

namespace brindlex {
namespace {

using gtk::on_main;
using gtk::post_to_main;

std::string text_of(const char* text) { return text ? text : ""; }

// ---- dialogs ----

// One open message dialog: done runs once, from the response or, failing that, the end of
// the dialog (its parent closed under it).
struct MessageDialogState {
  std::function<void(std::optional<std::size_t>)> done;
  std::size_t buttons = 0;

  void finish(std::optional<std::size_t> choice) {
    if (!done) return;
    auto callback = std::move(done);
    done = nullptr;
    callback(choice);
  }
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageDialogState*>(data);
  std::optional<std::size_t> choice;
  if (response >= 0 && static_cast<std::size_t>(response) < state->buttons)
    choice = static_cast<std::size_t>(response);
  state->finish(choice);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_message_destroyed(GtkWidget*, gpointer data) {
  auto* state = static_cast<MessageDialogState*>(data);
  state->finish(std::nullopt);
  delete state;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

struct FileDialogState {
  GtkFileChooserNative* chooser = nullptr;
  std::function<void(gint, GtkFileChooser*)> done;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FileDialogState*>(data);
  state->done(response, GTK_FILE_CHOOSER(dialog));
  g_object_unref(state->chooser);
  delete state;
}

// Builds and shows a native file chooser; done gets the response and the chooser.
Status show_file_chooser(GtkWindow* parent, const FileDialogSpec& spec, GtkFileChooserAction action,
                         std::function<void(gint, GtkFileChooser*)> done) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      spec.title.empty() ? nullptr : spec.title.c_str(), parent, action, accept, "_Cancel");
  if (!chooser) return fail("the file chooser could not be created");
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN || action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
    gtk_file_chooser_set_select_multiple(file_chooser, spec.multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  for (const FileFilter& filter : spec.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(file_chooser, gtk_filter);  // takes the floating reference
  }
  if (spec.default_path && !spec.default_path->empty()) {
    const std::string& path = *spec.default_path;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(file_chooser, path.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* folder = g_path_get_dirname(path.c_str());
      gchar* name = g_path_get_basename(path.c_str());
      if (g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(file_chooser, folder);
      gtk_file_chooser_set_current_name(file_chooser, name);
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(file_chooser, path.c_str());
    }
  }
  auto* state = new FileDialogState{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_file_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return Status::success();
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

// ---- the window and web-view commands ----

Json physical_point(int x, int y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }
Json physical_size(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"position", physical_point(geometry.x, geometry.y, scale)},
              {"scaleFactor", static_cast<double>(scale)},
              {"size", physical_size(geometry.width, geometry.height, scale)},
              {"workArea", Json{{"position", physical_point(work.x, work.y, scale)},
                                {"size", physical_size(work.width, work.height, scale)}}}};
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

bool pointer_position(GdkDisplay* display, int& x, int& y) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

constexpr const char* kNotSupported = "not supported on this platform";

// One window or web-view command as the page sent it. Main thread.
struct CoreCall {
  GtkShellAccess& shell;
  const std::string& label;  // the window or web view it is about
  const Json& args;
  GdkDisplay* display;
};

// The window a command is about, once it has been found.
struct TargetWindow {
  GtkWindow* window;
  GtkWidget* widget;
  GdkWindow* gdk;  // nullptr until the window is realized
  int scale;
  GdkWindowState state;
};

using CoreCommand = Result<Json> (*)(const CoreCall& call);
using WindowCommand = Result<Json> (*)(const CoreCall& call, const TargetWindow& target);

// ---- window commands that need no window ----

Result<Json> window_get_all_windows(const CoreCall& call) { return Json(call.shell.labels()); }

Result<Json> window_primary_monitor(const CoreCall& call) {
  GdkDisplay* display = call.display;
  GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!primary && display && gdk_display_get_n_monitors(display) > 0)
    primary = gdk_display_get_monitor(display, 0);
  return monitor_json(primary);
}

Result<Json> window_available_monitors(const CoreCall& call) {
  Json monitors = Json::array();
  const int count = call.display ? gdk_display_get_n_monitors(call.display) : 0;
  for (int i = 0; i < count; ++i)
    monitors.push_back(monitor_json(gdk_display_get_monitor(call.display, i)));
  return monitors;
}

Result<Json> window_monitor_from_point(const CoreCall& call) {
  const auto x = json_number_at(call.args, "x");
  const auto y = json_number_at(call.args, "y");
  if (!x || !y) return fail("invalid args: x and y are required numbers");
  if (!call.display) return Json(nullptr);
  return monitor_json(
      gdk_display_get_monitor_at_point(call.display, window_coordinate(*x), window_coordinate(*y)));
}

Result<Json> window_cursor_position(const CoreCall& call) {
  int x = 0, y = 0;
  if (!pointer_position(call.display, x, y)) return fail("the pointer position is not known");
  return physical_point(x, y, 1);
}

Result<Json> window_theme(const CoreCall&) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  if (settings)
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
  const bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
  g_free(theme_name);
  return Json(dark ? "dark" : "light");
}

Result<Json> window_create(const CoreCall& call) {
  auto options = call.args.find("options");
  Result<WindowSettings> settings =
      window_settings_from(options == call.args.end() ? Json(nullptr) : *options);
  if (!settings) return fail(settings.error());
  if (Status created = call.shell.create_window(*settings); !created) return fail(created.error());
  return Json(nullptr);
}

// Mobile and macOS notions: nothing to tell here.
Result<Json> window_nothing_to_tell(const CoreCall&) { return Json(nullptr); }

// ---- commands on one window ----

Result<Json> window_title(const CoreCall&, const TargetWindow& target) {
  return Json(text_of(gtk_window_get_title(target.window)));
}

Result<Json> window_set_title(const CoreCall& call, const TargetWindow& target) {
  auto value = call.args.find("value");
  if (value == call.args.end() || !value->is_string())
    return fail("invalid args `value` for command `set_title`: a string is expected");
  gtk_window_set_title(target.window, value->get<std::string>().c_str());
  return Json(nullptr);
}

Result<Json> window_is_focused(const CoreCall&, const TargetWindow& target) {
  return Json(static_cast<bool>(gtk_window_is_active(target.window)));
}
Result<Json> window_is_maximized(const CoreCall&, const TargetWindow& target) {
  return Json(static_cast<bool>(gtk_window_is_maximized(target.window)));
}
Result<Json> window_is_minimized(const CoreCall&, const TargetWindow& target) {
  return Json((target.state & GDK_WINDOW_STATE_ICONIFIED) != 0);
}
Result<Json> window_is_fullscreen(const CoreCall&, const TargetWindow& target) {
  return Json((target.state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
}
Result<Json> window_is_always_on_top(const CoreCall&, const TargetWindow& target) {
  return Json((target.state & GDK_WINDOW_STATE_ABOVE) != 0);
}
Result<Json> window_is_visible(const CoreCall&, const TargetWindow& target) {
  return Json(static_cast<bool>(gtk_widget_is_visible(target.widget)));
}
// A window that may be resized may be maximized too.
Result<Json> window_is_resizable(const CoreCall&, const TargetWindow& target) {
  return Json(static_cast<bool>(gtk_window_get_resizable(target.window)));
}
Result<Json> window_is_minimizable(const CoreCall&, const TargetWindow&) { return Json(true); }
Result<Json> window_is_decorated(const CoreCall&, const TargetWindow& target) {
  return Json(static_cast<bool>(gtk_window_get_decorated(target.window)));
}
Result<Json> window_is_closable(const CoreCall&, const TargetWindow& target) {
  return Json(static_cast<bool>(gtk_window_get_deletable(target.window)));
}
Result<Json> window_is_enabled(const CoreCall&, const TargetWindow& target) {
  return Json(static_cast<bool>(gtk_widget_is_sensitive(target.widget)));
}
Result<Json> window_scale_factor(const CoreCall&, const TargetWindow& target) {
  return Json(static_cast<double>(target.scale));
}

Result<Json> window_inner_position(const CoreCall&, const TargetWindow& target) {
  int x = 0, y = 0;
  if (target.gdk) gdk_window_get_origin(target.gdk, &x, &y);
  return physical_point(x, y, target.scale);
}

GdkRectangle frame_of(const TargetWindow& target) {
  GdkRectangle frame{};
  if (target.gdk) gdk_window_get_frame_extents(target.gdk, &frame);
  return frame;
}
Result<Json> window_outer_position(const CoreCall&, const TargetWindow& target) {
  const GdkRectangle frame = frame_of(target);
  return physical_point(frame.x, frame.y, target.scale);
}
Result<Json> window_outer_size(const CoreCall&, const TargetWindow& target) {
  const GdkRectangle frame = frame_of(target);
  return physical_size(frame.width, frame.height, target.scale);
}

Result<Json> window_inner_size(const CoreCall&, const TargetWindow& target) {
  int width = 0, height = 0;
  gtk_window_get_size(target.window, &width, &height);
  return physical_size(width, height, target.scale);
}

Result<Json> window_close(const CoreCall&, const TargetWindow& target) {
  // As the window manager's close button: the window's own close handling applies.
  gtk_window_close(target.window);
  return Json(nullptr);
}

Result<Json> window_maximize(const CoreCall&, const TargetWindow& target) {
  gtk_window_maximize(target.window);
  return Json(nullptr);
}

Result<Json> window_unmaximize(const CoreCall&, const TargetWindow& target) {
  gtk_window_unmaximize(target.window);
  return Json(nullptr);
}

Result<Json> window_toggle_maximize(const CoreCall&, const TargetWindow& target) {
  if (gtk_window_is_maximized(target.window))
    gtk_window_unmaximize(target.window);
  else
    gtk_window_maximize(target.window);
  return Json(nullptr);
}

// The title bar's double click only toggles a window that may be resized.
Result<Json> window_internal_toggle_maximize(const CoreCall& call, const TargetWindow& target) {
  if (!gtk_window_get_resizable(target.window)) return Json(nullptr);
  return window_toggle_maximize(call, target);
}

Result<Json> window_minimize(const CoreCall&, const TargetWindow& target) {
  gtk_window_iconify(target.window);
  return Json(nullptr);
}

Result<Json> window_set_focus(const CoreCall&, const TargetWindow& target) {
  gtk_window_present(target.window);
  return Json(nullptr);
}

Result<Json> window_start_dragging(const CoreCall&, const TargetWindow& target) {
  int x = 0, y = 0;
  if (!pointer_position(gtk_widget_get_display(target.widget), x, y))
    return fail("the pointer position is not known");
  gtk_window_begin_move_drag(target.window, 1, x, y, GDK_CURRENT_TIME);
  return Json(nullptr);
}

Result<Json> window_current_monitor(const CoreCall& call, const TargetWindow& target) {
  if (!target.gdk || !call.display) return Json(nullptr);
  return monitor_json(gdk_display_get_monitor_at_window(call.display, target.gdk));
}

// Main thread.
Result<Json> window_command(const std::string& name, const CoreCall& call) {
  // The window commands, by name: those that need no window are answered before the window
  // is looked up, so that they work from any page.
  static const std::unordered_map<std::string_view, CoreCommand> windowless = {
      {"activity_name", window_nothing_to_tell},
      {"available_monitors", window_available_monitors},
      {"create", window_create},
      {"cursor_position", window_cursor_position},
      {"get_all_windows", window_get_all_windows},
      {"monitor_from_point", window_monitor_from_point},
      {"primary_monitor", window_primary_monitor},
      {"scene_identifier", window_nothing_to_tell},
      {"theme", window_theme},
  };

  static const std::unordered_map<std::string_view, WindowCommand> on_window = {
      {"close", window_close},
      {"current_monitor", window_current_monitor},
      {"inner_position", window_inner_position},
      {"inner_size", window_inner_size},
      {"internal_toggle_maximize", window_internal_toggle_maximize},
      {"is_always_on_top", window_is_always_on_top},
      {"is_closable", window_is_closable},
      {"is_decorated", window_is_decorated},
      {"is_enabled", window_is_enabled},
      {"is_focused", window_is_focused},
      {"is_fullscreen", window_is_fullscreen},
      {"is_maximizable", window_is_resizable},
      {"is_maximized", window_is_maximized},
      {"is_minimizable", window_is_minimizable},
      {"is_minimized", window_is_minimized},
      {"is_resizable", window_is_resizable},
      {"is_visible", window_is_visible},
      {"maximize", window_maximize},
      {"minimize", window_minimize},
      {"outer_position", window_outer_position},
      {"outer_size", window_outer_size},
      {"scale_factor", window_scale_factor},
      {"set_focus", window_set_focus},
      {"set_title", window_set_title},
      {"start_dragging", window_start_dragging},
      {"title", window_title},
      {"toggle_maximize", window_toggle_maximize},
      {"unmaximize", window_unmaximize},
  };
  if (const auto found = windowless.find(name); found != windowless.end())
    return found->second(call);
  GtkWindow* window = call.shell.window(call.label);
  if (!window) return fail("window not found");
  const auto found = on_window.find(name);
  if (found == on_window.end()) return fail(kNotSupported);
  GtkWidget* widget = GTK_WIDGET(window);
  const TargetWindow target{window, widget, gtk_widget_get_window(widget),
                            gtk_widget_get_scale_factor(widget), window_state(window)};
  return found->second(call, target);
}

// ---- web-view commands ----

Result<Json> webview_get_all_webviews(const CoreCall& call) {
  Json views = Json::array();
  // A window's own web view goes under the window's label; placed ones follow.
  for (const std::string& window : call.shell.labels())
    views.push_back(Json{{"label", window}, {"windowLabel", window}});
  for (const auto& [view, window] : call.shell.child_webviews())
    views.push_back(Json{{"label", view}, {"windowLabel", window}});
  return views;
}

Result<Json> webview_create_webview(const CoreCall& call) {
  auto window = call.args.find("windowLabel");
  if (window == call.args.end() || !window->is_string())
    return fail("invalid args `windowLabel` for command `create_webview`: a string is expected");
  auto options = call.args.find("options");
  Result<ChildWebViewSettings> settings =
      child_webview_settings_from(options == call.args.end() ? Json(nullptr) : *options);
  if (!settings) return fail(settings.error());
  if (Status created = call.shell.create_webview(window->get<std::string>(), *settings); !created)
    return fail(created.error());
  return Json(nullptr);
}

Result<Json> webview_size(const CoreCall& call) {
  WebKitWebView* view = call.shell.view(call.label);
  if (!view) return fail("webview not found");
  GtkWidget* widget = GTK_WIDGET(view);
  GtkAllocation allocation{};
  gtk_widget_get_allocation(widget, &allocation);
  return physical_size(allocation.width, allocation.height, gtk_widget_get_scale_factor(widget));
}

Result<Json> webview_position(const CoreCall& call) {
  WebKitWebView* view = call.shell.view(call.label);
  if (!view) return fail("webview not found");
  GtkWidget* widget = GTK_WIDGET(view);
  // Placed web views live in windows of their own inside the overlay: the position is
  // taken in the coordinates of the toplevel window, as the window's own web view's is.
  int x = 0, y = 0;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) x = y = 0;
  return physical_point(x, y, gtk_widget_get_scale_factor(widget));
}

Result<Json> webview_print(const CoreCall& call) {
  WebKitWebView* view = call.shell.view(call.label);
  if (!view) return fail("webview not found");
  // The dialog runs a loop of its own until it is closed: it starts once this call has
  // returned, so that the page has its answer without waiting for the user.
  // An idle source of its own: post_to_main would run it right here, on the main thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        show_print_dialog(static_cast<WebKitWebView*>(data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
  return Json(nullptr);
}

// Main thread.
Result<Json> webview_command(const std::string& name, const CoreCall& call) {
  static const std::unordered_map<std::string_view, CoreCommand> commands = {
      {"create_webview", webview_create_webview},
      // A window with its web view: the window module's create.
      {"create_webview_window", window_create},
      {"get_all_webviews", webview_get_all_webviews},
      {"print", webview_print},
      {"webview_position", webview_position},
      {"webview_size", webview_size},
  };
  const auto found = commands.find(name);
  if (found == commands.end()) return fail(kNotSupported);
  return found->second(call);
}

class GtkPluginHost : public PluginHost {
 public:
  explicit GtkPluginHost(GtkShellAccess shell)
      : shell_(std::move(shell)),
        page_menu_actions_(
            [this](GtkWindow* window, std::uint32_t rid) { page_menu_item(window, rid); }),
        painter_(page_menu_actions_) {}

  void show_message(MessageDialogSpec spec,
                    std::function<void(std::optional<std::size_t>)> done) override {
    post_to_main([this, spec = std::move(spec), done = std::move(done)]() mutable {
      GtkWindow* parent = shell_.window(spec.window_label);
      GtkWidget* dialog = gtk_message_dialog_new(
          parent, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
          message_type(spec.kind), GTK_BUTTONS_NONE, "%s", spec.message.c_str());
      if (!dialog) {
        done(std::nullopt);
        return;
      }
      if (!spec.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
      if (spec.buttons.empty()) spec.buttons.push_back("Ok");
      for (std::size_t i = 0; i < spec.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[i].c_str(), static_cast<gint>(i));
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
      auto* state = new MessageDialogState{std::move(done), spec.buttons.size()};
      g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
      g_signal_connect(dialog, "destroy", G_CALLBACK(on_message_destroyed), state);
      gtk_widget_show_all(dialog);
    });
  }

  void show_open_dialog(FileDialogSpec spec,
                        std::function<void(Result<std::vector<std::string>>)> done) override {
    post_to_main([this, spec = std::move(spec), done]() mutable {
      const GtkFileChooserAction action =
          spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      Status shown = show_file_chooser(shell_.window(spec.window_label), spec, action,
                                       [done](gint response, GtkFileChooser* c) {
                                         std::vector<std::string> paths;
                                         if (response == GTK_RESPONSE_ACCEPT) {
                                           GSList* names = gtk_file_chooser_get_filenames(c);
                                           for (GSList* n = names; n; n = n->next)
                                             paths.push_back(text_of(static_cast<char*>(n->data)));
                                           g_slist_free_full(names, g_free);
                                         }
                                         done(std::move(paths));
                                       });
      if (!shown) done(fail(shown.error()));
    });
  }

  void show_save_dialog(FileDialogSpec spec,
                        std::function<void(Result<std::optional<std::string>>)> done) override {
    post_to_main([this, spec = std::move(spec), done]() mutable {
      Status shown =
          show_file_chooser(shell_.window(spec.window_label), spec, GTK_FILE_CHOOSER_ACTION_SAVE,
                            [done](gint response, GtkFileChooser* c) {
                              std::optional<std::string> path;
                              if (response == GTK_RESPONSE_ACCEPT) {
                                if (gchar* name = gtk_file_chooser_get_filename(c)) {
                                  path = name;
                                  g_free(name);
                                }
                              }
                              done(std::move(path));
                            });
      if (!shown) done(fail(shown.error()));
    });
  }

  void exit_app(std::int32_t code) override {
    post_to_main([this, code] { shell_.quit(code, GtkShellAccess::AfterQuit::Exit); });
  }

  void restart_app() override {
    post_to_main([this] { shell_.quit(0, GtkShellAccess::AfterQuit::Restart); });
  }

  void emit_to(const std::string& target, std::string_view event,
               std::string payload_json) override {
    shell_.emit_to(target, event, std::move(payload_json));
  }

  Status set_page_menu(const std::string& window_label, MenuNode menu) override {
    return on_main([&]() -> Status {
      if (window_label.empty()) {
        GtkApplication* application = GTK_APPLICATION(g_application_get_default());
        return painter_.set_application_menu(application, menu);
      }
      GtkWindow* window = shell_.window(window_label);
      if (!window) return fail("window not found");
      return painter_.set_window_menu(window, menu);
    });
  }

  Status popup_page_menu(const std::string& window_label, MenuNode menu,
                         std::optional<PagePoint> at) override {
    return on_main([&]() -> Status {
      GtkWindow* window = shell_.window(window_label);
      if (!window) return fail("window not found");
      return painter_.popup(window, menu, at);
    });
  }

  void on_page_menu_item(
      std::function<void(const std::string& window_label, std::uint32_t rid)> activated) override {
    std::lock_guard lock(item_mutex_);
    on_item_ = std::move(activated);
  }

  Result<std::string> core_command(CoreModule module, std::string_view command,
                                   const std::string& window_label, const Json& args) override {
    // The page names the window it means; without a name, the calling one.
    std::string label = window_label;
    if (auto it = args.find("label"); it != args.end() && it->is_string())
      label = it->get<std::string>();
    std::string name(command);
    return on_main([&]() -> Result<std::string> {
      const CoreCall call{shell_, label, args, gdk_display_get_default()};
      Result<Json> answer = fail(kNotSupported);
      switch (module) {
        case CoreModule::Window:
          answer = window_command(name, call);
          break;
        case CoreModule::Webview:
          answer = webview_command(name, call);
          break;
      }
      if (!answer) return fail(answer.error());
      return answer->dump();
    });
  }

 private:
  // Main thread: an entry of a page menu was chosen in window.
  void page_menu_item(GtkWindow* window, std::uint32_t rid) {
    std::string label;
    for (const std::string& candidate : shell_.labels())
      if (shell_.window(candidate) == window) label = candidate;
    std::function<void(const std::string&, std::uint32_t)> on_item;
    {
      std::lock_guard lock(item_mutex_);
      on_item = on_item_;
    }
    if (on_item && !label.empty()) on_item(label, rid);
  }

  GtkShellAccess shell_;
  gtk::PageMenuActions page_menu_actions_;
  gtk::MenuPainter painter_;
  std::mutex item_mutex_;
  std::function<void(const std::string&, std::uint32_t)> on_item_;
};

}  // namespace

std::shared_ptr<PluginHost> make_gtk_plugin_host(GtkShellAccess shell) {
  return std::make_shared<GtkPluginHost>(std::move(shell));
}

}  // namespace brindlex
