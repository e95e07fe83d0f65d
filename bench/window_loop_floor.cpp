// The bare floor of the window loop: GTK and WebKitGTK alone, none of our code. An application
// window with a menu bar built from a menu model like the application's, holding a web view
// of its own content manager that loads a small page, is opened and closed, WINDOWS times.
// After the warm-up and every 50 windows it waits SETTLE seconds and prints VmRSS and RssAnon
// of this process. What grows here per window is the toolkit's share of what grows in the
// application.
//   window_loop_floor [WINDOWS] [WARM_UP] [SETTLE]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Loop {
  GtkApplication* application = nullptr;
  int windows = 250;
  int warm_up = 20;
  int settle_seconds = 2;
  int done = 0;
  long first_anon = -1;
  long first_rss = 0;
  int first_done = 0;
};

long status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

void open_window(Loop* loop);

// The window actions that the application's menus name.
constexpr const char* kWindowActions[] = {"close", "minimize",  "zoom", "toggle-fullscreen",
                                          "undo",  "redo",      "cut",  "copy",
                                          "paste", "select-all"};

void report(Loop* loop) {
  const long rss = status_kb("VmRSS");
  const long anon = status_kb("RssAnon");
  std::printf("  after %4d windows: floor VmRSS %6ld kB, RssAnon %6ld kB\n", loop->done, rss, anon);
  if (loop->first_anon < 0) {
    loop->first_anon = anon;
    loop->first_rss = rss;
    loop->first_done = loop->done;
  } else {
    const double windows = loop->done - loop->first_done;
    std::printf("  growth per window from window %d to %d: RssAnon %.1f kB, VmRSS %.1f kB\n",
                loop->first_done, loop->done, (anon - loop->first_anon) / windows,
                (rss - loop->first_rss) / windows);
  }
  std::fflush(stdout);
}

bool at_checkpoint(const Loop* loop) {
  return loop->done == loop->warm_up || loop->done == loop->windows ||
         (loop->done > loop->warm_up && loop->done % 50 == 0);
}

void on_destroyed(GtkWidget*, gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  ++loop->done;
  // Off the destroy signal, so that the window is gone before the next one opens.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* loop = static_cast<Loop*>(data);
        if (!at_checkpoint(loop)) {
          open_window(loop);
          return G_SOURCE_REMOVE;
        }
        g_timeout_add_seconds(
            loop->settle_seconds,
            [](gpointer data) -> gboolean {
              auto* loop = static_cast<Loop*>(data);
              report(loop);
              if (loop->done >= loop->windows)
                g_application_release(G_APPLICATION(loop->application));
              else
                open_window(loop);
              return G_SOURCE_REMOVE;
            },
            loop);
        return G_SOURCE_REMOVE;
      },
      loop);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
}

void open_window(Loop* loop) {
  GtkWidget* window = gtk_application_window_new(loop->application);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  for (const char* name : kWindowActions) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action));
    g_object_unref(action);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_box_pack_end(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroyed), loop);
  webkit_web_view_load_html(view, "<!doctype html><title>Floor</title><p>floor</p>", "about:blank");
  gtk_widget_show_all(window);
}

// A menu bar of the application's shape: five menus, window and application actions, and
// accelerators.
void set_menubar(GtkApplication* application) {
  struct Item {
    const char* menu;
    const char* label;
    const char* action;
  };
  static const Item kItems[] = {
      {"_File", "_New Window", "app.new-window"},
      {"_File", "_Close Window", "win.close"},
      {"_File", "_Quit", "app.quit"},
      {"_Edit", "_Undo", "win.undo"},
      {"_Edit", "_Redo", "win.redo"},
      {"_Edit", "Cu_t", "win.cut"},
      {"_Edit", "_Copy", "win.copy"},
      {"_Edit", "_Paste", "win.paste"},
      {"_Edit", "Select _All", "win.select-all"},
      {"_View", "Toggle _Full Screen", "win.toggle-fullscreen"},
      {"_Window", "_New Window", "app.new-window"},
      {"_Window", "Mi_nimize", "win.minimize"},
      {"_Window", "Ma_ximize", "win.zoom"},
      {"_Window", "_Close Window", "win.close"},
      {"_Help", "_About", "app.about"},
  };
  GMenu* bar = g_menu_new();
  GMenu* menu = nullptr;
  const char* current = nullptr;
  for (const Item& item : kItems) {
    if (!current || std::string(current) != item.menu) {
      if (menu) {
        g_menu_append_submenu(bar, current, G_MENU_MODEL(menu));
        g_object_unref(menu);
      }
      menu = g_menu_new();
      current = item.menu;
    }
    g_menu_append(menu, item.label, item.action);
  }
  g_menu_append_submenu(bar, current, G_MENU_MODEL(menu));
  g_object_unref(menu);
  for (const char* name : {"new-window", "quit", "about"}) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
  }
  gtk_application_set_menubar(application, G_MENU_MODEL(bar));
  g_object_unref(bar);
  const char* close[] = {"<Control>w", nullptr};
  const char* quit[] = {"<Control>q", nullptr};
  const char* fullscreen[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(application, "win.close", close);
  gtk_application_set_accels_for_action(application, "app.quit", quit);
  gtk_application_set_accels_for_action(application, "win.toggle-fullscreen", fullscreen);
}

}  // namespace

int main(int argc, char** argv) {
  Loop loop;
  if (argc > 1) loop.windows = std::atoi(argv[1]);
  if (argc > 2) loop.warm_up = std::atoi(argv[2]);
  if (argc > 3) loop.settle_seconds = std::atoi(argv[3]);
  loop.application = gtk_application_new("com.brindlex.WindowLoopFloor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(
      loop.application, "startup",
      G_CALLBACK(+[](GApplication* app, gpointer) { set_menubar(GTK_APPLICATION(app)); }), nullptr);
  g_signal_connect(loop.application, "activate", G_CALLBACK(+[](GApplication* app, gpointer data) {
                     g_application_hold(app);
                     open_window(static_cast<Loop*>(data));
                   }),
                   &loop);
  std::printf("%d windows opened and closed, bare GTK and WebKitGTK, warm-up %d, %d s settle:\n",
              loop.windows, loop.warm_up, loop.settle_seconds);
  const int status = g_application_run(G_APPLICATION(loop.application), 0, nullptr);
  g_object_unref(loop.application);
  return status;
}
