#include "gtk/shell_impl.h"

#include <algorithm>
#include <cctype>

namespace brindlex {
namespace gtk {
namespace {

void on_action(GSimpleAction*, GVariant*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

void release_action(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void add_function_action(GActionMap* map, const std::string& name, std::function<void()> run) {
  GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
  auto* owned = new std::function<void()>(std::move(run));
  g_signal_connect_data(action, "activate", G_CALLBACK(on_action), owned, release_action,
                        GConnectFlags(0));
  g_action_map_add_action(map, G_ACTION(action));
  g_object_unref(action);
}

}  // namespace gtk

namespace {

using gtk::add_function_action;
using gtk::new_call_token;
using gtk::on_call_batch;
using gtk::on_child_call_batch;
using gtk::on_child_page_message;
using gtk::on_decide_policy;
using gtk::on_page_message;
using gtk::on_permission_request;

// A print dialog runs a loop of its own until it is answered: one left open over a closed
// window is cancelled, so that nothing waits on a window that is gone.
void cancel_print_dialogs(GtkWidget* parent) {
  const GType print_dialog = g_type_from_name("GtkPrintUnixDialog");
  if (print_dialog == 0) return;  // none was ever shown
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* toplevel = GTK_WINDOW(item->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(toplevel, print_dialog) &&
        GTK_WIDGET(gtk_window_get_transient_for(toplevel)) == parent)
      gtk_dialog_response(GTK_DIALOG(toplevel), GTK_RESPONSE_CANCEL);
  }
  g_list_free(toplevels);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  GtkWebViewShell::Impl* shell = window->shell;
  std::erase(shell->windows, window);
  cancel_print_dialogs(window->window);
  // The web views placed in the window end with it; their widgets go with the window's.
  std::erase_if(shell->children, [shell, window](ChildView* child) {
    if (child->window != window) return false;
    shell->forget_view(child->delivery);
    g_signal_handlers_disconnect_by_data(child->content, child);
    g_object_unref(child->content);
    delete child;
    return true;
  });
  const std::string label = window->label;
  shell->forget_view(window->delivery);
  g_signal_handlers_disconnect_by_data(window->content, window);
  g_object_unref(window->content);
  delete window;
  shell->update_gate();  // a closed window holds no producer back
  shell->deliver_run_event(RunEvent{RunEventKind::WindowDestroyed, label});
  if (shell->windows.empty()) shell->request_exit();
}

gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer) { return FALSE; }

// A key goes to the page before the menus' accelerators and mnemonics, the reverse of GTK's
// order: a terminal in the page needs Ctrl+W and Ctrl+Q. The web view hands the key to its web
// process and stops it; a key that the page leaves alone (its keydown not prevented) comes
// back through the window, and the view then lets it pass: only that second time do the
// accelerators, and then the window's own bindings, get it. A key for any other widget keeps
// GTK's order.
gboolean on_window_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(window);
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return GDK_EVENT_PROPAGATE;
  if (gtk_window_propagate_key_event(window, event)) return GDK_EVENT_STOP;
  if (gtk_window_activate_key(window, event)) return GDK_EVENT_STOP;
  // Not GTK's default handler: it would give the key to the view a third time, and the view
  // would send it to the page again.
  gtk_bindings_activate_event(G_OBJECT(window), event);
  return GDK_EVENT_STOP;
}

void add_window_actions(ShellWindow* window) {
  struct Entry {
    const char* name;
    void (*run)(ShellWindow*);
  };
  static const Entry kEntries[] = {
      {"close", [](ShellWindow* w) { gtk_window_close(GTK_WINDOW(w->window)); }},
      {"minimize", [](ShellWindow* w) { gtk_window_iconify(GTK_WINDOW(w->window)); }},
      {"zoom",
       [](ShellWindow* w) {
         if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
           gtk_window_unmaximize(GTK_WINDOW(w->window));
         else
           gtk_window_maximize(GTK_WINDOW(w->window));
       }},
      {"toggle-fullscreen",
       [](ShellWindow* w) {
         GdkWindow* gdk = gtk_widget_get_window(w->window);
         if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
           gtk_window_unfullscreen(GTK_WINDOW(w->window));
         else
           gtk_window_fullscreen(GTK_WINDOW(w->window));
       }},
      {"undo",
       [](ShellWindow* w) {
         webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_UNDO);
       }},
      {"redo",
       [](ShellWindow* w) {
         webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_REDO);
       }},
      {"cut",
       [](ShellWindow* w) {
         webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_CUT);
       }},
      {"copy",
       [](ShellWindow* w) {
         webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_COPY);
       }},
      {"paste",
       [](ShellWindow* w) {
         webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_PASTE);
       }},
      {"select-all",
       [](ShellWindow* w) {
         webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
       }},
  };
  for (const Entry& entry : kEntries)
    add_function_action(G_ACTION_MAP(window->window), entry.name,
                        [window, f = entry.run] { f(window); });
}

// The URL a window loads for a settings url: an app page ("index.html?window=secondary")
// becomes {page_scheme}://localhost/{page}; an address with a scheme is loaded as it is.
std::string window_load_url(const std::string& url, const std::string& page_scheme) {
  // An address with its own scheme ("https://...") is loaded as given; anything else is an
  // app page of the asset table.
  const std::size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0) {
    const std::string scheme = url.substr(0, colon);
    const bool is_scheme =
        std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (is_scheme && url.find('/') > colon) return url;
  }
  std::string page = url;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  return page_scheme + "://localhost/" + page;
}

}  // namespace

Status GtkWebViewShell::Impl::create_window(const WindowSettings& settings) {
  if (!application) return fail("the shell has not been built");
  if (find(settings.label))
    return fail("a window with the label `" + settings.label + "` already exists");

  if (find_child(settings.label))
    return fail("a webview with the label `" + settings.label + "` already exists");

  auto* window = new ShellWindow{settings.label, nullptr, nullptr, nullptr, this, nullptr, nullptr};

  WebKitSettings* view_settings = webkit_settings_new();
  // These web views are built without developer tools, whatever the window asks for.
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
  webkit_settings_set_enable_javascript(view_settings, !settings.javascript_disabled);
  webkit_settings_set_enable_media_stream(view_settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(view_settings, TRUE);
  if (settings.user_agent)
    webkit_settings_set_user_agent(view_settings, settings.user_agent->c_str());

  const std::string call_token = new_call_token();
  window->content = new_content_manager(G_CALLBACK(on_page_message), G_CALLBACK(on_call_batch),
                                        window, call_token);
  window->view = new_page_view(window->content, view_settings);
  g_object_unref(view_settings);
  window->delivery = watch_view(window->view, window->label);
  window->delivery->call_token = call_token;

  window->window = gtk_application_window_new(application);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, settings.title.c_str());
  gtk_window_set_default_size(gtk_window, window_length(settings.width),
                              window_length(settings.height));
  gtk_window_set_resizable(gtk_window, settings.resizable);
  gtk_window_set_decorated(gtk_window, settings.decorations);
  gtk_window_set_deletable(gtk_window, settings.closable);
  gtk_window_set_keep_above(gtk_window, settings.always_on_top);
  gtk_window_set_keep_below(gtk_window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(gtk_window, settings.skip_taskbar);
  gtk_window_set_accept_focus(gtk_window, settings.focusable);
  gtk_window_set_focus_on_map(gtk_window, settings.focus);
  if (settings.visible_on_all_workspaces) gtk_window_stick(gtk_window);

  // Minimum and maximum sizes bound the web view, the window's inner content.
  const auto minimum = [](double value) {
    return to_window_pixels(value, 0, kLargestWindowLength);
  };
  const int min_width = settings.min_width ? minimum(*settings.min_width) : -1;
  const int min_height = settings.min_height ? minimum(*settings.min_height) : -1;
  gtk_widget_set_size_request(GTK_WIDGET(window->view), min_width, min_height);
  if (settings.max_width || settings.max_height) {
    GdkGeometry geometry{};
    geometry.max_width = settings.max_width ? window_length(*settings.max_width) : G_MAXSHORT;
    geometry.max_height = settings.max_height ? window_length(*settings.max_height) : G_MAXSHORT;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }
  if (settings.x && settings.y)
    gtk_window_move(gtk_window, window_coordinate(*settings.x), window_coordinate(*settings.y));
  else if (settings.center)
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (settings.maximized) gtk_window_maximize(gtk_window);
  if (settings.fullscreen) gtk_window_fullscreen(gtk_window);

  window->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  window->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window->overlay), GTK_WIDGET(window->view));
  gtk_box_pack_end(GTK_BOX(window->box), window->overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window->window), window->box);
  add_window_actions(window);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_window_destroyed), window);
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_close_request), window);
  g_signal_connect(window->window, "key-press-event", G_CALLBACK(on_window_key_press), nullptr);
  windows.push_back(window);

  load_asked(window->delivery, window_load_url(settings.url, setup.page_scheme));
  if (settings.visible) {
    gtk_widget_show_all(window->window);
    if (settings.focus) gtk_window_present(gtk_window);
  }
  gtk_widget_grab_focus(GTK_WIDGET(window->view));
  return Status::success();
}
WebKitWebView* GtkWebViewShell::Impl::new_page_view(WebKitUserContentManager* content,
                                                    WebKitSettings* settings) {
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  return view;
}

void GtkWebViewShell::Impl::load_asked(const std::shared_ptr<ViewDelivery>& delivery,
                                       const std::string& uri) {
  delivery->load_asked = true;
  webkit_web_view_load_uri(delivery->view, uri.c_str());
}

Status GtkWebViewShell::Impl::create_webview(const std::string& window_label,
                                             const ChildWebViewSettings& settings) {
  ShellWindow* window = find(window_label);
  if (!window) return fail("window not found");
  if (find(settings.label) || find_child(settings.label))
    return fail("a webview with the label `" + settings.label + "` already exists");

  auto* child = new ChildView{settings.label, window, nullptr, nullptr};
  const std::string call_token = new_call_token();
  child->content = new_content_manager(G_CALLBACK(on_child_page_message),
                                       G_CALLBACK(on_child_call_batch), child, call_token);
  // The window's own settings object: script, user agent and media as its own web view has.
  child->view = new_page_view(child->content, webkit_web_view_get_settings(window->view));
  child->delivery = watch_view(child->view, child->label);
  child->delivery->call_token = call_token;
  GtkWidget* widget = GTK_WIDGET(child->view);
  // Margins place the view at (x, y) of the overlay; its size request is its size.
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_margin_start(widget, settings.x);
  gtk_widget_set_margin_top(widget, settings.y);
  gtk_widget_set_size_request(widget, settings.width, settings.height);
  gtk_overlay_add_overlay(GTK_OVERLAY(window->overlay), widget);
  children.push_back(child);
  load_asked(child->delivery, window_load_url(settings.url, setup.page_scheme));
  gtk_widget_show(widget);
  return Status::success();
}
void GtkWebViewShell::Impl::quit() {
  request_exit();
  // Closing every window ends the application and reports each window's end.
  std::vector<ShellWindow*> open = windows;
  for (ShellWindow* w : open) gtk_widget_destroy(w->window);
  g_application_quit(G_APPLICATION(application));
}

}  // namespace brindlex
