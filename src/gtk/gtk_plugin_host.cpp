#include "gtk/gtk_plugin_host.h"
#include "gtk/main_loop.h"
#include "gtk/page_menu_painter.h"

#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include "base/json.h"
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

std::optional<double> number_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void read_flag(const Json& object, const char* key, bool& flag) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean()) flag = it->get<bool>();
}

// The settings of a window that the page creates, from the settings object it sends.
Result<WindowSettings> window_settings_from(const Json& options) {
  if (!options.is_object()) return fail("invalid window options: an object is expected");
  WindowSettings settings;
  settings.create = false;
  auto label = options.find("label");
  if (label == options.end() || !label->is_string() || label->get<std::string>().empty())
    return fail("invalid window options: a label is required");
  settings.label = label->get<std::string>();
  if (auto url = options.find("url"); url != options.end() && url->is_string())
    settings.url = url->get<std::string>();
  if (auto title = options.find("title"); title != options.end() && title->is_string())
    settings.title = title->get<std::string>();
  if (auto width = number_at(options, "width")) settings.width = *width;
  if (auto height = number_at(options, "height")) settings.height = *height;
  settings.min_width = number_at(options, "minWidth");
  settings.min_height = number_at(options, "minHeight");
  settings.max_width = number_at(options, "maxWidth");
  settings.max_height = number_at(options, "maxHeight");
  settings.x = number_at(options, "x");
  settings.y = number_at(options, "y");
  read_flag(options, "center", settings.center);
  read_flag(options, "maximized", settings.maximized);
  read_flag(options, "fullscreen", settings.fullscreen);
  read_flag(options, "resizable", settings.resizable);
  read_flag(options, "closable", settings.closable);
  read_flag(options, "decorations", settings.decorations);
  read_flag(options, "visible", settings.visible);
  read_flag(options, "focus", settings.focus);
  read_flag(options, "alwaysOnTop", settings.always_on_top);
  read_flag(options, "alwaysOnBottom", settings.always_on_bottom);
  read_flag(options, "skipTaskbar", settings.skip_taskbar);
  return settings;
}

// The web view that the page places in a window, from the options object it sends. Unknown
// members are left alone.
Result<ChildWebViewSettings> child_webview_settings_from(const Json& options) {
  const std::string invalid = "invalid webview options: ";
  if (!options.is_object()) return fail(invalid + "an object is expected");
  ChildWebViewSettings settings;
  auto label = options.find("label");
  if (label == options.end() || !label->is_string() || label->get<std::string>().empty())
    return fail(invalid + "a label is required");
  settings.label = label->get<std::string>();
  if (auto url = options.find("url"); url != options.end() && !url->is_null()) {
    if (!url->is_string()) return fail(invalid + "`url` must be a string");
    settings.url = url->get<std::string>();
  }
  // GTK places the view by its margins, which stop at 32767.
  struct Member {
    const char* key;
    int lowest;
    int* value;
  };
  for (const Member& member :
       {Member{"x", 0, &settings.x}, Member{"y", 0, &settings.y},
        Member{"width", 1, &settings.width}, Member{"height", 1, &settings.height}}) {
    const std::optional<double> number = number_at(options, member.key);
    if (!number || *number < member.lowest || *number > G_MAXINT16)
      return fail(invalid + "`" + member.key + "` must be a number from " +
                  std::to_string(member.lowest) + " to 32767");
    *member.value = static_cast<int>(std::lround(*number));
  }
  return settings;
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

constexpr const char* kNotSupported = "not supported on this platform";

class GtkPluginHost : public PluginHost {
 public:
  explicit GtkPluginHost(GtkShellAccess shell)
      : shell_(std::move(shell)),
        painter_([this](GtkWindow* window, std::uint32_t rid) { page_menu_item(window, rid); }) {}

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
    post_to_main([this, code] { shell_.quit(code, false); });
  }

  void restart_app() override {
    post_to_main([this] { shell_.quit(0, true); });
  }

  void emit_to(const std::string& target, std::string_view event,
               std::string payload_json) override {
    shell_.emit_to(target, event, std::move(payload_json));
  }

  Status set_page_menu(const std::string& window_label, PageMenuNode menu) override {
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

  Status popup_page_menu(const std::string& window_label, PageMenuNode menu,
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
      Result<Json> answer = fail(kNotSupported);
      switch (module) {
        case CoreModule::Window:
          answer = window_command(name, label, args);
          break;
        case CoreModule::Webview:
          answer = webview_command(name, label, args);
          break;
      }
      if (!answer) return fail(answer.error());
      return answer->dump();
    });
  }

 private:
  // Main thread.
  Result<Json> window_command(const std::string& name, const std::string& label, const Json& args) {
    if (name == "get_all_windows") return Json(shell_.labels());
    GdkDisplay* display = gdk_display_get_default();
    if (name == "primary_monitor") {
      GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
      if (!primary && display && gdk_display_get_n_monitors(display) > 0)
        primary = gdk_display_get_monitor(display, 0);
      return monitor_json(primary);
    }
    if (name == "available_monitors") {
      Json monitors = Json::array();
      const int count = display ? gdk_display_get_n_monitors(display) : 0;
      for (int i = 0; i < count; ++i)
        monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      return monitors;
    }
    if (name == "monitor_from_point") {
      const auto x = number_at(args, "x");
      const auto y = number_at(args, "y");
      if (!x || !y) return fail("invalid args: x and y are required numbers");
      if (!display) return Json(nullptr);
      return monitor_json(
          gdk_display_get_monitor_at_point(display, window_coordinate(*x), window_coordinate(*y)));
    }
    if (name == "cursor_position") {
      int x = 0, y = 0;
      if (!pointer_position(display, x, y)) return fail("the pointer position is not known");
      return physical_point(x, y, 1);
    }
    if (name == "theme") {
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
    if (name == "create") {
      auto options = args.find("options");
      Result<WindowSettings> settings =
          window_settings_from(options == args.end() ? Json(nullptr) : *options);
      if (!settings) return fail(settings.error());
      if (Status created = shell_.create_window(*settings); !created) return fail(created.error());
      return Json(nullptr);
    }
    // Mobile and macOS notions: nothing to tell here.
    if (name == "activity_name" || name == "scene_identifier") return Json(nullptr);

    GtkWindow* window = shell_.window(label);
    if (!window) return fail("window not found");
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    const GdkWindowState state = window_state(window);

    if (name == "title") return Json(text_of(gtk_window_get_title(window)));
    if (name == "set_title") {
      auto value = args.find("value");
      if (value == args.end() || !value->is_string())
        return fail("invalid args `value` for command `set_title`: a string is expected");
      gtk_window_set_title(window, value->get<std::string>().c_str());
      return Json(nullptr);
    }
    if (name == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(window)));
    if (name == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(window)));
    if (name == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (name == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (name == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (name == "is_visible") return Json(static_cast<bool>(gtk_widget_is_visible(widget)));
    if (name == "is_resizable" || name == "is_maximizable")
      return Json(static_cast<bool>(gtk_window_get_resizable(window)));
    if (name == "is_minimizable") return Json(true);
    if (name == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(window)));
    if (name == "is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(window)));
    if (name == "is_enabled") return Json(static_cast<bool>(gtk_widget_is_sensitive(widget)));
    if (name == "scale_factor") return Json(static_cast<double>(scale));
    if (name == "inner_position") {
      int x = 0, y = 0;
      if (gdk) gdk_window_get_origin(gdk, &x, &y);
      return physical_point(x, y, scale);
    }
    if (name == "outer_position" || name == "outer_size") {
      GdkRectangle frame{};
      if (gdk) gdk_window_get_frame_extents(gdk, &frame);
      return name == "outer_position" ? physical_point(frame.x, frame.y, scale)
                                      : physical_size(frame.width, frame.height, scale);
    }
    if (name == "inner_size") {
      int width = 0, height = 0;
      gtk_window_get_size(window, &width, &height);
      return physical_size(width, height, scale);
    }
    if (name == "close") {
      // As the window manager's close button: the window's own close handling applies.
      gtk_window_close(window);
      return Json(nullptr);
    }
    if (name == "maximize") {
      gtk_window_maximize(window);
      return Json(nullptr);
    }
    if (name == "unmaximize") {
      gtk_window_unmaximize(window);
      return Json(nullptr);
    }
    if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
      // The title bar's double click only toggles a window that may be resized.
      if (name == "internal_toggle_maximize" && !gtk_window_get_resizable(window))
        return Json(nullptr);
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      return Json(nullptr);
    }
    if (name == "minimize") {
      gtk_window_iconify(window);
      return Json(nullptr);
    }
    if (name == "set_focus") {
      gtk_window_present(window);
      return Json(nullptr);
    }
    if (name == "start_dragging") {
      int x = 0, y = 0;
      if (!pointer_position(gtk_widget_get_display(widget), x, y))
        return fail("the pointer position is not known");
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
      return Json(nullptr);
    }
    if (name == "current_monitor") {
      if (!gdk || !display) return Json(nullptr);
      return monitor_json(gdk_display_get_monitor_at_window(display, gdk));
    }
    return fail(kNotSupported);
  }

  // Main thread.
  Result<Json> webview_command(const std::string& name, const std::string& label,
                               const Json& args) {
    if (name == "get_all_webviews") {
      Json views = Json::array();
      // A window's own web view goes under the window's label; placed ones follow.
      for (const std::string& window : shell_.labels())
        views.push_back(Json{{"label", window}, {"windowLabel", window}});
      for (const auto& [view, window] : shell_.child_webviews())
        views.push_back(Json{{"label", view}, {"windowLabel", window}});
      return views;
    }
    if (name == "create_webview_window") return window_command("create", label, args);
    if (name == "create_webview") {
      auto window = args.find("windowLabel");
      if (window == args.end() || !window->is_string())
        return fail(
            "invalid args `windowLabel` for command `create_webview`: a string is expected");
      auto options = args.find("options");
      Result<ChildWebViewSettings> settings =
          child_webview_settings_from(options == args.end() ? Json(nullptr) : *options);
      if (!settings) return fail(settings.error());
      if (Status created = shell_.create_webview(window->get<std::string>(), *settings); !created)
        return fail(created.error());
      return Json(nullptr);
    }
    WebKitWebView* view = shell_.view(label);
    if (name == "webview_position" || name == "webview_size") {
      if (!view) return fail("webview not found");
      GtkWidget* widget = GTK_WIDGET(view);
      const int scale = gtk_widget_get_scale_factor(widget);
      if (name == "webview_size") {
        GtkAllocation allocation{};
        gtk_widget_get_allocation(widget, &allocation);
        return physical_size(allocation.width, allocation.height, scale);
      }
      // Placed web views live in windows of their own inside the overlay: the position is
      // taken in the coordinates of the toplevel window, as the window's own web view's is.
      int x = 0, y = 0;
      GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
      if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) x = y = 0;
      return physical_point(x, y, scale);
    }
    if (name == "print") {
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
    return fail(kNotSupported);
  }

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
  gtk::PageMenuPainter painter_;
  std::mutex item_mutex_;
  std::function<void(const std::string&, std::uint32_t)> on_item_;
};

}  // namespace

std::shared_ptr<PluginHost> make_gtk_plugin_host(GtkShellAccess shell) {
  return std::make_shared<GtkPluginHost>(std::move(shell));
}

}  // namespace brindlex
