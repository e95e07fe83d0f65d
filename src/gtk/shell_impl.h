#pragma once

// The GTK shell's own model, shared by its files and seen by nothing outside gtk/.
//
// Threads: everything here belongs to the main thread (the one that runs the GTK loop),
// except what is marked "any thread": the event queue (events_mutex and what it guards), the
// delivery gate, and the members that are set once in build() before the loop runs and only
// read afterwards (setup, web_context, web_extension_folder, windowing, handle, plugin_host).
//
// Generations: a page's PageFlow counts its documents; every new document (a commit, a lost
// web process) starts a new generation. The ring (PageRing::generation) and a queued reply
// (QueuedReply::generation) carry the flow generation they were made for, and each is used
// only while it equals the flow's current one: a ring handed to an earlier document is given
// again, a reply to an earlier document is dropped.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gtk/delivery_gate.h"
#include "gtk/gtk_plugin_host.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_windowing.h"
#include "gtk/page_flow.h"
#include "gtk/page_ring.h"
#include "shell/command.h"
#include "shell/window_settings.h"

namespace brindlex {

struct PendingReply;

// What one web view's page is being handed: its events (and how far it is behind) and the
// calls it made that have not been answered yet. Shared with the completions of its
// deliveries, which may come after the view has gone.
struct ViewDelivery : std::enable_shared_from_this<ViewDelivery> {
  WebKitWebView* view = nullptr;  // null once the view is gone
  GtkWebViewShell::Impl* shell = nullptr;
  std::string label;
  PageFlow flow;
  PageRing ring;
  std::list<std::weak_ptr<PendingReply>> calls;
  // What the page API of this view's top frame puts in every call; see new_call_token.
  std::string call_token;
  // The address of the document the view shows (as of its last commit), and whether the load
  // under way is one the shell asked for (settings, a window command, a reload after a crash).
  std::string committed_uri;
  bool load_asked = false;
};

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWebViewShell::Impl* shell = nullptr;
  // The window's content: a vertical box whose first slot takes a menu bar of the window's
  // own, and an overlay that holds the web view and any web view placed over it.
  GtkWidget* box = nullptr;
  GtkWidget* overlay = nullptr;
  std::shared_ptr<ViewDelivery> delivery;
};

// A web view that the page has placed over a window's own. It lives as long as its window,
// and its page calls are the window's.
struct ChildView {
  std::string label;
  ShellWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::shared_ptr<ViewDelivery> delivery;
};

struct GtkWebViewShell::Impl {
  // Set before the loop runs (windowing, handle and plugin_host by the constructor, the rest
  // by build()) and only read afterwards, from any thread.
  WebViewShellSetup setup;
  WebKitWebContext* web_context = nullptr;
  std::string web_extension_folder;  // empty: pages get their events as scripts
  std::shared_ptr<gtk::GtkWindowing> windowing;
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<PluginHost> plugin_host;

  // Main thread only.
  GtkApplication* application = nullptr;
  std::vector<ShellWindow*> windows;  // creation order
  std::vector<ChildView*> children;   // creation order, every window's
  std::function<void()> on_ready;
  RunEventHandler on_run_event;
  bool ready = false;
  bool exit_requested = false;
  std::optional<int> exit_code;  // set when the application is ended with a code
  bool restart = false;          // start the executable again once the loop has ended
  guint stall_timer = 0;         // runs while the gate is closed, to find pages that stopped

  // Main thread only: the application's menu bar (menu_bar.cpp), built once in build().
  std::map<std::string, std::string> custom_actions;              // action name by custom item id
  std::vector<std::pair<std::string, std::string>> accelerators;  // action, GTK accelerator
  GMenu* menubar = nullptr;

  // An event on its way to the pages.
  struct QueuedEvent {
    std::string target;  // a window label; empty: every window
    std::string event;
    std::string payload;
  };
  // The reply to a call that came in a batch: for the page that made it only, and only while
  // that page shows the document (the flow generation) that made the call.
  struct QueuedReply {
    std::weak_ptr<ViewDelivery> page;
    std::uint64_t generation = 0;
    double call_id = 0;
    CommandReply reply;
  };
  // Any thread, under events_mutex: what was emitted since the last flush, in order.
  std::mutex events_mutex;
  std::vector<std::variant<QueuedEvent, QueuedReply>> queued;
  bool events_scheduled = false;

  // Any thread (it has its own lock): what producers that can wait look at, fed from the
  // pages' backlogs on the main loop.
  DeliveryGate gate;

  ShellWindow* find(const std::string& label) {
    for (ShellWindow* w : windows)
      if (w->label == label) return w;
    return nullptr;
  }

  ChildView* find_child(const std::string& label) {
    for (ChildView* c : children)
      if (c->label == label) return c;
    return nullptr;
  }

  // A window's own web view under the window's label, or a placed one under its own.
  WebKitWebView* find_view(const std::string& label) {
    if (ShellWindow* w = find(label)) return w->view;
    if (ChildView* c = find_child(label)) return c->view;
    return nullptr;
  }

  void deliver_run_event(const RunEvent& event) {
    if (on_run_event) on_run_event(*handle, event);
  }

  void request_exit() {
    if (!exit_requested) {
      exit_requested = true;
      deliver_run_event(RunEvent{RunEventKind::ExitRequested});
    }
  }

  Status create_window(const WindowSettings& settings);
  Status create_webview(const std::string& window_label, const ChildWebViewSettings& settings);
  // A content manager with the page API (carrying call_token), the page scripts and the
  // bridge, whose page calls go to on_message with data.
  WebKitUserContentManager* new_content_manager(GCallback on_message, GCallback on_batch,
                                                gpointer data, const std::string& call_token);
  // A web view of the shell's web context over content, with the media permission handler
  // and the navigation policy.
  WebKitWebView* new_page_view(WebKitUserContentManager* content, WebKitSettings* settings);
  // Loads uri in the view of delivery as the shell's own choice.
  void load_asked(const std::shared_ptr<ViewDelivery>& delivery, const std::string& uri);
  ViewDelivery* delivery_of(WebKitWebView* view) {
    ViewDelivery* found = nullptr;
    for_each_delivery([&](const std::shared_ptr<ViewDelivery>& delivery) {
      if (delivery->view == view) found = delivery.get();
    });
    return found;
  }
  void emit(std::string_view event, std::string payload, std::string target = {});
  // Queues the reply to a batched call with the page's events; callable from any thread.
  void emit_reply(std::weak_ptr<ViewDelivery> page, std::uint64_t generation, double call_id,
                  CommandReply reply);
  void schedule_flush();
  void quit();
  void flush_events();
  // Hands a page what may go to it now.
  void pump(const std::shared_ptr<ViewDelivery>& delivery);
  // Gives the page's current document the ring when it has not had it: makes the ring's
  // memory when there is none yet and sends it to the extension (or settles on scripts when
  // there is no extension or no memory).
  void offer_ring_if_new(const std::shared_ptr<ViewDelivery>& delivery);
  // Whether batches may go to the page now: through the ring once the extension holds it, or
  // as scripts; not while the page's answer for its ring is awaited.
  static bool channel_ready(const ViewDelivery& delivery);
  void send_script(const std::shared_ptr<ViewDelivery>& delivery, PageFlow::Batch batch);
  void send_to_extension(const std::shared_ptr<ViewDelivery>& delivery, PageFlow::Batch batch);
  // The page's batch has run (or could not): its backlog counts down, and more may go.
  void batch_done(const std::shared_ptr<ViewDelivery>& delivery, const PageFlow::Batch& batch);
  // Tells the gate the largest page backlog; looks for stalled pages while it is closed.
  void update_gate();
  void check_stalls();
  // Starts the delivery of a new web view (watching its loads and its web process).
  std::shared_ptr<ViewDelivery> watch_view(WebKitWebView* view, const std::string& label);
  void forget_view(const std::shared_ptr<ViewDelivery>& delivery);
  template <typename F>
  void for_each_delivery(F&& f) {
    for (ShellWindow* w : windows) f(w->delivery);
    for (ChildView* c : children) f(c->delivery);
  }
  Status build_menu(const MenuNode& menu);
};

namespace gtk {

// page_bridge.cpp: calls coming in from the pages.
std::string valid_utf8(std::string text);
// A fresh secret for one view's page API; see the file.
std::string new_call_token();
gboolean on_page_message(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer window);
gboolean on_child_page_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer child);
void on_call_batch(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer window);
void on_child_call_batch(WebKitUserContentManager*, WebKitJavascriptResult* message,
                         gpointer child);
// Answers every call of a page whose web process was lost: nothing native may wait for it.
void answer_lost_calls(ViewDelivery& delivery);

// page_scheme.cpp: serves the page scheme from the setup's page server.
void register_page_scheme(WebKitWebContext* context, GtkWebViewShell::Impl* shell);

// page_policy.cpp: what a page may do beyond itself (media, navigations to other origins).
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer shell);
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer shell);

// downloads.cpp: where a download is written.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

// shell_windows.cpp: a GAction that runs a function, which the action owns.
void add_function_action(GActionMap* map, const std::string& name, std::function<void()> run);

// web_context.cpp: the web context of every view.
WebKitWebContext* new_shell_web_context(GtkWebViewShell::Impl& shell);

// shell_application.cpp: the GtkApplication of the shell.
GtkApplication* new_shell_application(const std::string& id);

// gtk_app_handle.cpp: the AppHandle over this shell.
std::shared_ptr<AppHandle> make_gtk_app_handle(GtkWebViewShell::Impl* shell);

}  // namespace gtk
}  // namespace brindlex
