#include "gtk/gtk_shell.h"
#include "gtk/main_loop.h"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/text.h"
#include "gtk/gtk_plugin_host.h"
#include "gtk/page_api.h"
#include "gtk/page_delivery.h"
#include "gtk/page_menu_painter.h"
#include "gtk/page_ring.h"
#include "gtk/web_extension/messages.h"
#include "gtk/website_data.h"
#include "platform/app_paths.h"
#include "platform/process_services.h"
#include "platform/url_opener.h"
#include "shell/window_settings.h"

namespace brindlex {
namespace {

constexpr const char* kScheme = "brindlex";
constexpr const char* kMessageHandler = "brindlex";
constexpr const char* kBatchHandler = "brindlexCalls";  // calls made together; no direct reply

using gtk::on_main;
using gtk::post_to_main;

void on_action(GSimpleAction*, GVariant*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

void release_action(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

std::string valid_utf8(std::string text) {
  return is_valid_utf8(text) ? text : to_text_lossy(text);
}

}  // namespace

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
  WebViewShellSetup setup;
  GtkApplication* application = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::string web_extension_folder;  // empty: pages get their events as scripts
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<PluginHost> plugin_host;
  std::vector<ShellWindow*> windows;  // creation order
  std::vector<ChildView*> children;   // creation order, every window's
  std::function<void()> on_ready;
  RunEventHandler on_run_event;
  bool ready = false;
  bool exit_requested = false;
  std::optional<int> exit_code;  // set when the application is ended with a code
  bool restart = false;          // start the executable again once the loop has ended

  // Custom menu items: action name by item id.
  std::map<std::string, std::string> custom_actions;
  std::vector<std::pair<std::string, std::string>> accelerators;  // action, GTK accelerator
  GMenu* menubar = nullptr;

  struct PendingEvent {
    std::string target;  // a window label; empty: every window
    std::string event;
    std::string payload;
    // A reply to a call that came in a batch: for that page only, while it is the same page.
    std::weak_ptr<ViewDelivery> reply_to;
    std::uint64_t generation = 0;
    double call_id = 0;
    bool ok = false;
    bool is_reply = false;
  };
  std::mutex events_mutex;
  std::vector<PendingEvent> pending_events;
  bool events_scheduled = false;
  // What producers that can wait look at; fed from the pages' backlogs on the main loop.
  DeliveryGate gate;
  guint stall_timer = 0;  // runs while the gate is closed, to find pages that stopped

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
  // Whether batches may go to the page now: through the ring once the extension holds it, or
  // as scripts. Gives the current page the ring first when it has not had it.
  bool channel_open(const std::shared_ptr<ViewDelivery>& delivery);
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
  Status build_menu(const MenuBarSpec& spec);
};

namespace {

// ---- The page bridge -------------------------------------------------------------------

}  // namespace

// One pending reply of a page call: answered at most once, on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;
  // Where the call is listed among its page's calls in flight.
  std::weak_ptr<ViewDelivery> page;
  std::list<std::weak_ptr<PendingReply>>::iterator listed;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void answer(const CommandReply& result) {
    if (answered) return;  // the page it came from is gone and was answered for
    answered = true;
    if (auto delivery = page.lock()) delivery->calls.erase(listed);
    if (result.ok) {
      JSCValue* value = jsc_value_new_string(context, valid_utf8(result.text).c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, valid_utf8(result.text).c_str());
    }
  }
};

namespace {

void refuse(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

constexpr const char* kForeignCallRefusal =
    "page calls are only accepted from the application's own pages";

// A fresh secret of 128 bits for one view's page API. The script message handlers exist in
// every frame of a page, and WebKit does not say which frame a message came from: the token,
// which only the API script of the top frame holds, is what tells the application's own top
// document from a frame inside it (a data: or sandboxed frame, another origin).
std::string new_call_token() {
  unsigned char bytes[16] = {};
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0)
      filled += static_cast<std::size_t>(got);
    else if (errno != EINTR)
      std::abort();  // no randomness: nothing can be told apart
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

std::string value_bytes(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// Whether value is a string equal to the view's token, compared in a time that does not
// depend on where they differ.
bool carries_token(JSCValue* value, const std::string& token) {
  if (token.empty() || !jsc_value_is_string(value)) return false;
  const std::string text = value_bytes(value);
  if (text.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(text[i] ^ token[i]);
  return difference == 0;
}

// Serves one page call from view, a web view of window: the call is the window's.
void serve_page_message(ShellWindow* window, WebKitWebView* view,
                        const std::shared_ptr<ViewDelivery>& delivery, JSCValue* message,
                        WebKitScriptMessageReply* reply) {
  // Only the top document of a page the shell serves itself may call it: a web site loaded
  // into a window, or a frame inside a page (which has no token), reaches nothing.
  JSCValue* token =
      jsc_value_is_array(message) ? jsc_value_object_get_property_at_index(message, 0) : nullptr;
  const bool from_top_document = token && carries_token(token, delivery->call_token);
  if (token) g_object_unref(token);
  if (!is_app_page(webkit_web_view_get_uri(view)) || !from_top_document) {
    refuse(reply, kForeignCallRefusal);
    return;
  }
  // [token, command, payload text, false], or [token, command, Base64 of the bytes, true] for
  // a raw byte payload.
  JSCValue* command = jsc_value_object_get_property_at_index(message, 1);
  JSCValue* payload = jsc_value_object_get_property_at_index(message, 2);
  JSCValue* bytes_flag = jsc_value_object_get_property_at_index(message, 3);
  CommandRequest request;
  bool well_formed = jsc_value_is_string(command) && jsc_value_is_string(payload);
  if (well_formed) {
    request.command = value_bytes(command);
    request.payload = value_bytes(payload);
    if (jsc_value_is_boolean(bytes_flag) && jsc_value_to_boolean(bytes_flag)) {
      Result<std::string> bytes = base64_decode_strict(request.payload);
      well_formed = bytes.ok();
      if (well_formed) request.payload = std::move(*bytes);
      request.bytes_payload = true;
    }
  }
  g_object_unref(command);
  g_object_unref(payload);
  g_object_unref(bytes_flag);
  if (!well_formed) {
    refuse(reply, "malformed page call: expected [command, payload]");
    return;
  }

  request.window_label = window->label;
  request.page_origin = PageOrigin::Shell;  // only the application's own pages get here
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Listed with its page, so that a page whose web process is lost has its calls answered.
  pending->page = delivery;
  pending->listed = delivery->calls.insert(delivery->calls.end(), pending);
  // The reply may come from any thread; WebKit is answered on the main loop. The last owner
  // of pending (a task that never answers included) releases it there as well.
  request.reply = [pending](CommandReply result) mutable {
    post_to_main(
        [pending = std::move(pending), result = std::move(result)] { pending->answer(result); });
  };
  window->shell->setup.page_call(std::move(request));
}

// Serves calls that the page made together: [token, the JSON text of [[command, payload,
// bytes, id], ...]]. Each reply goes back with the page's events, so that replies ready
// together reach the page in one delivery. Calls from anything but the top document of an
// application page are dropped unread: they have no reply to be refused with.
void serve_call_batch(ShellWindow* window, WebKitWebView* view,
                      const std::shared_ptr<ViewDelivery>& delivery, JSCValue* message) {
  if (!is_app_page(webkit_web_view_get_uri(view)) || !jsc_value_is_array(message)) return;
  JSCValue* token = jsc_value_object_get_property_at_index(message, 0);
  const bool from_top_document = carries_token(token, delivery->call_token);
  g_object_unref(token);
  if (!from_top_document) return;
  JSCValue* text = jsc_value_object_get_property_at_index(message, 1);
  Json calls;
  const bool parsed = jsc_value_is_string(text) && parse_json(value_bytes(text), calls);
  g_object_unref(text);
  if (!parsed || !calls.is_array()) return;
  GtkWebViewShell::Impl* shell = window->shell;
  const std::uint64_t generation = delivery->flow.generation();
  const std::weak_ptr<ViewDelivery> page = delivery;
  for (const Json& call : calls) {
    // Without a numeric id there is nobody to answer.
    if (!call.is_array() || call.size() != 4 || !call[3].is_number()) continue;
    const double id = call[3].get<double>();
    CommandRequest request;
    bool well_formed = call[0].is_string() && call[1].is_string() && call[2].is_boolean();
    if (well_formed) {
      request.command = call[0].get<std::string>();
      request.payload = call[1].get<std::string>();
      if (call[2].get<bool>()) {
        Result<std::string> bytes = base64_decode_strict(request.payload);
        well_formed = bytes.ok();
        if (well_formed) request.payload = std::move(*bytes);
        request.bytes_payload = true;
      }
    }
    if (!well_formed) {
      shell->emit_reply(page, generation, id,
                        CommandReply{false, "malformed page call: expected [command, payload]"});
      continue;
    }
    request.window_label = window->label;
    request.page_origin = PageOrigin::Shell;
    request.reply = [shell, page, generation, id](CommandReply result) {
      shell->emit_reply(page, generation, id, std::move(result));
    };
    shell->setup.page_call(std::move(request));
  }
}

void on_call_batch(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  serve_call_batch(window, window->view, window->delivery,
                   webkit_javascript_result_get_js_value(message));
}

void on_child_call_batch(WebKitUserContentManager*, WebKitJavascriptResult* message,
                         gpointer data) {
  auto* child = static_cast<ChildView*>(data);
  serve_call_batch(child->window, child->view, child->delivery,
                   webkit_javascript_result_get_js_value(message));
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  serve_page_message(window, window->view, window->delivery, message, reply);
  return TRUE;
}

gboolean on_child_page_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer data) {
  auto* child = static_cast<ChildView*>(data);
  serve_page_message(child->window, child->view, child->delivery, message, reply);
  return TRUE;
}

// ---- The page scheme -------------------------------------------------------------------

void finish_page_request(WebKitURISchemeRequest* request, const Result<ServedAsset>& served) {
  int status = 200;
  std::string body;
  std::string content_type;
  std::optional<std::string> policy;
  if (served) {
    body = served->body;
    content_type = served->content_type;
    policy = served->content_security_policy;
  } else {
    status = 404;
    body = served.error();
    content_type = "text/plain; charset=utf-8";
  }
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  g_object_ref(request);
  // Decompressing a large asset must not stall the windows: serve on a worker.
  Runtime::shared().spawn([shell, request, path = std::move(path)] {
    auto served = std::make_shared<Result<ServedAsset>>(shell->setup.serve_page(path));
    post_to_main([request, served] {
      finish_page_request(request, *served);
      g_object_unref(request);
    });
  });
}

// ---- Media permissions -----------------------------------------------------------------

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  // The media policy is the application's, for its own pages: a web site shown in a window
  // gets no microphone, camera or screen. (A frame of another origin inside an application
  // page is refused by WebKit itself: capture is for the page's own origin by default.)
  if (!is_app_page(webkit_web_view_get_uri(view))) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (!shell->setup.media_policy) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  std::vector<MediaPermissionKind> kinds;
  if (webkit_user_media_permission_is_for_display_device(media)) {
    kinds.push_back(MediaPermissionKind::Other);
  } else {
    // A request for both asks about the microphone first, then the camera.
    if (webkit_user_media_permission_is_for_audio_device(media))
      kinds.push_back(MediaPermissionKind::Microphone);
    if (webkit_user_media_permission_is_for_video_device(media))
      kinds.push_back(MediaPermissionKind::Camera);
  }
  if (kinds.empty()) return FALSE;
  bool all_allowed = true;
  for (MediaPermissionKind kind : kinds) {
    const MediaPermissionDecision decision = shell->setup.media_policy(kind);
    if (decision == MediaPermissionDecision::Deny) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    all_allowed = all_allowed && decision == MediaPermissionDecision::Allow;
  }
  if (!all_allowed) return FALSE;  // the web view's own default
  webkit_permission_request_allow(request);
  return TRUE;
}

// ---- Navigations and downloads -----------------------------------------------------------

// The origin of an address ("brindlex://localhost", "http://127.0.0.1:8080"); empty for an
// address WebKit gives no origin.
std::string origin_of(const std::string& uri) {
  if (uri.empty()) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
  if (!origin) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  std::string result = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return result;
}

// The schemes that the system's opener takes from a page: those of web pages, mail and phone.
bool goes_to_opener(const std::string& uri) {
  for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
    if (uri.rfind(scheme, 0) == 0) return true;
  return false;
}

// The opener waits for its handler (seconds, with xdg-open), so it runs on the blocking pool:
// this is called from WebKit's policy signals on the main loop.
void hand_to_opener(GtkWebViewShell::Impl* shell, const std::string& uri) {
  if (!goes_to_opener(uri)) return;
  Runtime::shared().spawn_blocking([handle = shell->handle, uri] {
    if (Status opened = handle->open_url(uri); !opened)
      std::fprintf(stderr, "brindlex: could not open %s: %s\n", uri.c_str(),
                   opened.error().c_str());
  });
}

// A window shows what its settings or a window command asked for. A document that a page
// brings into its main frame by itself (a link, location, a form, a redirect) from another
// origin is not shown: the system's opener gets its address and the window stays where it
// was. This is decided on the response, the first point where WebKit tells the main frame
// from the page's frames; a frame of another origin is left to the page's content policy.
// A new window (window.open, a link to _blank that no page script took) to another origin
// goes to the opener too; the shell opens no window for a page.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
  ViewDelivery* delivery = shell->delivery_of(view);
  if (!delivery) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (origin_of(target) == origin_of(delivery->committed_uri)) return FALSE;
    hand_to_opener(shell, target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  if (std::exchange(delivery->load_asked, false)) return FALSE;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string target = uri ? uri : "";
  const std::string origin = origin_of(target);
  if (origin.empty() || origin == origin_of(delivery->committed_uri)) return FALSE;
  hand_to_opener(shell, target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A download is written only where the user chose, in the desktop's save dialog (the name the
// server suggested, in the Downloads folder). With no window on the screen to ask over, it is
// refused with one line on standard error.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!toplevel || !GTK_IS_WINDOW(toplevel) || !gtk_widget_get_mapped(toplevel)) {
    std::fprintf(stderr,
                 "brindlex: the download of %s was refused: no window to ask where to save it\n",
                 uri ? uri : "a file");
    webkit_download_cancel(download);
    return TRUE;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save File", GTK_WINDOW(toplevel), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(file_chooser, downloads ? downloads : g_get_home_dir());
  // Only the last part of what the server suggests: a name, never a path.
  gchar* name =
      g_path_get_basename(suggested_name && *suggested_name ? suggested_name : "download");
  gtk_file_chooser_set_current_name(file_chooser, name);
  g_free(name);
  g_object_ref(download);
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint answer, gpointer data) {
                     auto* download = static_cast<WebKitDownload*>(data);
                     gchar* chosen = answer == GTK_RESPONSE_ACCEPT
                                         ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                                         : nullptr;
                     if (chosen) {
                       webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked
                       webkit_download_set_destination(download, chosen);
                     } else {
                       webkit_download_cancel(download);
                     }
                     g_free(chosen);
                     g_object_unref(download);
                     g_object_unref(dialog);
                   }),
                   download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;  // the destination comes with the answer
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// ---- Windows -----------------------------------------------------------------------------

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
  for (const Entry& entry : kEntries) {
    GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
    auto* run = new std::function<void()>([window, f = entry.run] { f(window); });
    g_signal_connect_data(action, "activate", G_CALLBACK(on_action), run, release_action,
                          GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(window->window), G_ACTION(action));
    g_object_unref(action);
  }
}

GdkPixbuf* icon_pixbuf(const std::vector<unsigned char>& rgba) {
  if (rgba.size() != 32 * 32 * 4) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The application, which hands a launcher's activation token to a running copy. A launcher
// gives the token in XDG_ACTIVATION_TOKEN (Wayland's name) or DESKTOP_STARTUP_ID (the older
// one). GTK 3 sends only the second, which it reads as the program is loaded, as the
// activation's "desktop-startup-id"; the running copy shows its window with that token, and a
// compositor moves the focus only for a token that it issued for the user's input. So the
// second launch adds the Wayland one when there is no other, under both names (newer GLib
// and GTK read "activation-token").
struct ShellApplication {
  GtkApplication parent;
};
struct ShellApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(ShellApplication, shell_application, GTK_TYPE_APPLICATION)

void add_launcher_token(GApplication* application, GVariantBuilder* builder) {
  GVariantBuilder inherited;
  g_variant_builder_init(&inherited, G_VARIANT_TYPE_VARDICT);
  G_APPLICATION_CLASS(shell_application_parent_class)->add_platform_data(application, &inherited);
  GVariant* data = g_variant_ref_sink(g_variant_builder_end(&inherited));
  GVariantIter entries;
  g_variant_iter_init(&entries, data);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&entries, "{&sv}", &key, &value)) {
    g_variant_builder_add(builder, "{sv}", key, value);
    g_variant_unref(value);
  }
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token && *token && g_utf8_validate(token, -1, nullptr) &&
      !g_variant_lookup(data, "desktop-startup-id", "&s", nullptr)) {
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(token));
    g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
  }
  g_variant_unref(data);
}

void shell_application_class_init(ShellApplicationClass* type) {
  G_APPLICATION_CLASS(type)->add_platform_data = add_launcher_token;
}

void shell_application_init(ShellApplication*) {}

// The name the program went by before it took the application id: what GLib was told, or
// the executable's file name.
std::string program_name_before_identity() {
  if (const char* name = g_get_prgname(); name && *name) return name;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.filename().string();
}

// The web context over the application's own website data and cache folders, with what WebKit
// kept in its default folders (named after the program) moved over first. Without a home
// folder WebKit keeps its own defaults.
WebKitWebContext* new_web_context(const std::string& id, const std::string& earlier_name) {
  const std::optional<WebsiteDataFolders> folders = website_data_folders_for(id);
  if (!folders) return webkit_web_context_new();
  if (Status made = make_app_folders_private(id); !made)
    std::fprintf(stderr, "%s\n", made.error().c_str());
  if (!earlier_name.empty() && earlier_name != "." && earlier_name != ".." &&
      earlier_name.find('/') == std::string::npos) {
    for (const auto& [base, target] : {std::pair{g_get_user_data_dir(), folders->data},
                                       std::pair{g_get_user_cache_dir(), folders->cache}}) {
      const std::filesystem::path earlier = std::filesystem::path(base) / earlier_name;
      if (Status moved = adopt_earlier_website_data(earlier, target); !moved)
        std::fprintf(stderr, "website data left in %s: %s\n", earlier.c_str(),
                     moved.error().c_str());
    }
  }
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", folders->data.c_str(),
                                      "base-cache-directory", folders->cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Cookies are kept with the rest of the website data rather than only for the session.
  const std::string cookies = (folders->data / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

// The programs that WebKit's sandbox runs, at the paths WebKit was built with.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Whether bubblewrap can make the namespaces WebKit puts a web process in. WebKit ends the whole
// program when it cannot start bubblewrap, and a web process that bubblewrap cannot set up dies
// at once (and again on each reload), so this is found out before the first web process.
// Empty when it can; else why not.
std::string sandbox_unavailable() {
  // WebKit lays the sandbox out over the home folder, and ends the program when that is no
  // absolute path (HOME set to nothing, or to a relative one).
  const char* home = g_get_home_dir();
  if (!home || !g_path_is_absolute(home)) return "HOME is not an absolute path";
  if (access(kBubblewrap, X_OK) != 0) return std::string(kBubblewrap) + " is not installed";
  if (access(kDbusProxy, X_OK) != 0) return std::string(kDbusProxy) + " is not installed";
  const char* argv[] = {
      kBubblewrap,     "--ro-bind",         "/",    "/",    "--dev", "/dev", "--proc", "/proc",
      "--unshare-all", "--die-with-parent", "true", nullptr};
  gint status = 0;
  GError* error = nullptr;
  gchar* output = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
                                    nullptr, nullptr, nullptr, &output, &status, &error);
  std::string why;
  if (!ran) {
    why = error->message;
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    why = output ? std::string(output) : std::string();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    if (why.empty()) why = "bubblewrap failed";
    why = "bubblewrap cannot make its namespaces (" + why + ")";
  }
  g_free(output);
  return why;
}

// Web processes run in WebKit's sandbox (bubblewrap's namespaces and a seccomp filter), with the
// web extension's folder visible to them, read-only. Where bubblewrap cannot run, one line
// says so and pages run without it.
void enable_sandbox(WebKitWebContext* context, const std::string& extension_folder) {
  if (const std::string why = sandbox_unavailable(); !why.empty()) {
    std::fprintf(stderr, "brindlex: web pages run without WebKit's sandbox: %s\n", why.c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (!extension_folder.empty())
    webkit_web_context_add_path_to_sandbox(context, extension_folder.c_str(), TRUE);
  // WebKit gives the sandbox the compositor's socket only as a name in XDG_RUNTIME_DIR. A
  // WAYLAND_DISPLAY that is a path of its own (as Wayland allows) would leave the web processes
  // without a display, so that socket is added as it is.
  const char* wayland_display = g_getenv("WAYLAND_DISPLAY");
  if (wayland_display && g_path_is_absolute(wayland_display) &&
      g_file_test(wayland_display, G_FILE_TEST_EXISTS))
    webkit_web_context_add_path_to_sandbox(context, wayland_display, FALSE);
}

// The URL a window loads for a settings url: an app page ("index.html?window=secondary")
// becomes brindlex://localhost/{page}; an address with a scheme is loaded as it is.
std::string window_load_url(const std::string& url) {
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
  return std::string(kScheme) + "://localhost/" + page;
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

  load_asked(window->delivery, window_load_url(settings.url));
  if (settings.visible) {
    gtk_widget_show_all(window->window);
    if (settings.focus) gtk_window_present(gtk_window);
  }
  gtk_widget_grab_focus(GTK_WIDGET(window->view));
  return Status::success();
}

WebKitUserContentManager* GtkWebViewShell::Impl::new_content_manager(
    GCallback on_message, GCallback on_batch, gpointer data, const std::string& call_token) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::brindlex", on_message, data);
  webkit_user_content_manager_register_script_message_handler(content, kBatchHandler);
  g_signal_connect(content, "script-message-received::brindlexCalls", on_batch, data);
  const std::string api = page_api_script(call_token);
  WebKitUserScript* script =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  for (const std::string& source : setup.page_scripts) {
    WebKitUserScript* page_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(page_script);
  }
  return content;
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
  load_asked(child->delivery, window_load_url(settings.url));
  gtk_widget_show(widget);
  return Status::success();
}

void GtkWebViewShell::Impl::emit(std::string_view event, std::string payload, std::string target) {
  gate.add_pending(payload.size());
  {
    std::lock_guard lock(events_mutex);
    pending_events.push_back({std::move(target), std::string(event), std::move(payload)});
    if (events_scheduled) return;
    events_scheduled = true;
  }
  schedule_flush();
}

void GtkWebViewShell::Impl::emit_reply(std::weak_ptr<ViewDelivery> page, std::uint64_t generation,
                                       double call_id, CommandReply reply) {
  gate.add_pending(reply.text.size());
  {
    std::lock_guard lock(events_mutex);
    PendingEvent pending;
    pending.payload = std::move(reply.text);
    pending.reply_to = std::move(page);
    pending.generation = generation;
    pending.call_id = call_id;
    pending.ok = reply.ok;
    pending.is_reply = true;
    pending_events.push_back(std::move(pending));
    if (events_scheduled) return;
    events_scheduled = true;
  }
  schedule_flush();
}

void GtkWebViewShell::Impl::schedule_flush() {
  // One flush takes every event queued so far, in order, into the queue of each page. On the
  // main thread it runs right here, so the queue's lock must be free by then.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        static_cast<GtkWebViewShell::Impl*>(data)->flush_events();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWebViewShell::Impl::flush_events() {
  std::vector<PendingEvent> batch;
  {
    std::lock_guard lock(events_mutex);
    batch.swap(pending_events);
    events_scheduled = false;
  }
  if (batch.empty()) return;
  std::size_t taken = 0;
  // Each web view gets the events for every window and those sent to its own label; an
  // event is written once and shared by every page that gets it.
  std::vector<std::shared_ptr<ViewDelivery>> pages;
  for_each_delivery([&pages](const std::shared_ptr<ViewDelivery>& delivery) {
    // Events are for the application's own pages only.
    if (is_app_page(webkit_web_view_get_uri(delivery->view))) pages.push_back(delivery);
  });
  for (PendingEvent& pending : batch) {
    taken += pending.payload.size();
    if (std::shared_ptr<ViewDelivery> page = pending.reply_to.lock()) {
      // A reply: to the page that called, unless it has been replaced since.
      if (!page->view || page->flow.generation() != pending.generation) continue;
      auto entry = std::make_shared<std::string>();
      append_reply_entry(*entry, pending.call_id, pending.ok,
                         valid_utf8(std::move(pending.payload)));
      page->flow.queue(std::move(entry));
      if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
      continue;
    }
    if (pending.is_reply) continue;  // its page has gone
    if (pages.empty()) continue;
    // One invalid byte would make the page run nothing of the script.
    auto entry = std::make_shared<std::string>();
    entry->reserve(pending.payload.size() + pending.event.size() + 16);
    append_event_entry(*entry, valid_utf8(std::move(pending.event)),
                       valid_utf8(std::move(pending.payload)));
    PageFlow::Entry shared = std::move(entry);
    for (const auto& page : pages)
      if (pending.target.empty() || pending.target == page->label) page->flow.queue(shared);
  }
  gate.remove_pending(taken);
  for (const auto& page : pages) pump(page);
  update_gate();
}

namespace {

struct DeliveryInFlight {
  std::shared_ptr<ViewDelivery> delivery;
  PageFlow::Batch batch;
  GtkWebViewShell::Impl* shell;
  std::optional<std::size_t> ring_offset;  // where the batch lies in the page's ring
};

}  // namespace

void GtkWebViewShell::Impl::pump(const std::shared_ptr<ViewDelivery>& delivery) {
  if (!delivery->view || !channel_open(delivery)) return;
  while (std::optional<PageFlow::Batch> batch =
             delivery->flow.next(std::chrono::steady_clock::now())) {
    if (delivery->ring.state == PageRing::State::Ready)
      send_to_extension(delivery, std::move(*batch));
    else
      send_script(delivery, std::move(*batch));
  }
}

void GtkWebViewShell::Impl::batch_done(const std::shared_ptr<ViewDelivery>& delivery,
                                       const PageFlow::Batch& batch) {
  if (!delivery->view) return;  // the view has gone
  delivery->flow.ran(batch, std::chrono::steady_clock::now());
  pump(delivery);
  update_gate();
}

void GtkWebViewShell::Impl::send_script(const std::shared_ptr<ViewDelivery>& delivery,
                                        PageFlow::Batch batch) {
  const std::string script = delivery_script(batch.entries);
  batch.entries.clear();  // the script holds the text now
  auto* in_flight = new DeliveryInFlight{delivery, std::move(batch), this, std::nullopt};
  // The completion comes once the page has run the script (or could not): that is the
  // acknowledgement the page's backlog is counted down by.
  webkit_web_view_evaluate_javascript(
      delivery->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DeliveryInFlight> done(static_cast<DeliveryInFlight*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        g_clear_error(&error);
        done->shell->batch_done(done->delivery, done->batch);
      },
      in_flight);
}

bool GtkWebViewShell::Impl::channel_open(const std::shared_ptr<ViewDelivery>& delivery) {
  PageRing& ring = delivery->ring;
  const std::uint64_t generation = delivery->flow.generation();
  if (ring.generation == generation && ring.state != PageRing::State::Unasked)
    return ring.state != PageRing::State::Starting;
  // A new page: what the ring held for the old one is free.
  ring.generation = generation;
  ring.space.clear();
  if (web_extension_folder.empty()) {
    ring.state = PageRing::State::Scripts;
    return true;
  }
  if (!ring.memory) {
    if (std::optional<SharedMemory> made =
            SharedMemory::create(PageRing::kBytes, "brindlex-page-events"))
      ring.memory.emplace(std::move(*made));
  }
  if (!ring.memory) {
    ring.state = PageRing::State::Scripts;
    return true;
  }
  ring.state = PageRing::State::Starting;
  ring.since = std::chrono::steady_clock::now();
  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, ring.memory->fd(), nullptr);  // sends a duplicate
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_messages::kRing,
      g_variant_new("(tt)", static_cast<guint64>(ring.memory->size()),
                    static_cast<guint64>(generation)),
      fds);
  g_object_unref(fds);
  struct Asked {
    std::weak_ptr<ViewDelivery> delivery;
    std::uint64_t generation;
    GtkWebViewShell::Impl* shell;
  };
  webkit_web_view_send_message_to_page(
      delivery->view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        GVariant* answer = reply ? webkit_user_message_get_parameters(reply) : nullptr;
        const bool held = answer && g_variant_is_of_type(answer, G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(answer);
        if (reply) g_object_unref(reply);
        auto delivery = asked->delivery.lock();
        if (!delivery || !delivery->view || delivery->ring.generation != asked->generation ||
            delivery->ring.state != PageRing::State::Starting) {
          g_clear_error(&error);
          return;
        }
        if (held) {
          delivery->ring.state = PageRing::State::Ready;
        } else {
          delivery->ring.state = PageRing::State::Scripts;
          std::fprintf(stderr,
                       "brindlex: the web extension did not take the events of `%s` (%s); they "
                       "go as scripts\n",
                       delivery->label.c_str(), error ? error->message : "refused");
        }
        g_clear_error(&error);
        asked->shell->pump(delivery);
        asked->shell->update_gate();
      },
      new Asked{delivery, generation, this});
  return false;
}

void GtkWebViewShell::Impl::send_to_extension(const std::shared_ptr<ViewDelivery>& delivery,
                                              PageFlow::Batch batch) {
  PageRing& ring = delivery->ring;
  const BatchLayout layout = layout_batch(batch.entries);
  const std::optional<std::size_t> offset = ring.space.reserve(layout.capacity);
  // Larger than the ring has room for: memory of its own, unmapped here once sent.
  const std::optional<SharedMemory> own =
      offset ? std::nullopt : SharedMemory::create(layout.capacity, "brindlex-page-batch");
  if (!offset && !own) {
    // No memory for it: the script path takes it, after what is out (one channel at a time).
    ring.state = PageRing::State::Scripts;
    send_script(delivery, std::move(batch));
    return;
  }
  const std::size_t length = write_batch(batch.entries, layout.utf16,
                                         offset ? ring.memory->data() + *offset : own->data());
  batch.entries.clear();  // the shared memory holds the text now
  GVariant* params =
      g_variant_new("(bttt)", layout.utf16, static_cast<guint64>(offset.value_or(0)),
                    static_cast<guint64>(length), static_cast<guint64>(batch.generation));
  WebKitUserMessage* message = nullptr;
  if (own) {
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, own->fd(), nullptr);
    message = webkit_user_message_new_with_fd_list(page_messages::kDeliver, params, fds);
    g_object_unref(fds);
  } else {
    message = webkit_user_message_new(page_messages::kDeliver, params);
  }
  auto* in_flight = new DeliveryInFlight{delivery, std::move(batch), this, offset};
  webkit_web_view_send_message_to_page(
      delivery->view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DeliveryInFlight> done(static_cast<DeliveryInFlight*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (reply) g_object_unref(reply);
        g_clear_error(&error);
        PageRing& ring = done->delivery->ring;
        if (done->ring_offset && ring.generation == done->batch.generation)
          ring.space.release(*done->ring_offset);
        done->shell->batch_done(done->delivery, done->batch);
      },
      in_flight);
}

void GtkWebViewShell::Impl::update_gate() {
  std::size_t largest = 0;
  for_each_delivery([&largest](const std::shared_ptr<ViewDelivery>& delivery) {
    largest = std::max(largest, delivery->flow.backlog());
  });
  gate.set_page_backlog(largest);
  if (stall_timer || !gate.behind()) return;
  stall_timer = g_timeout_add(
      500,
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
        shell->check_stalls();
        if (shell->gate.behind()) return G_SOURCE_CONTINUE;
        shell->stall_timer = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWebViewShell::Impl::check_stalls() {
  const auto now = std::chrono::steady_clock::now();
  bool any = false;
  for_each_delivery([&](const std::shared_ptr<ViewDelivery>& delivery) {
    PageRing& ring = delivery->ring;
    if (ring.state == PageRing::State::Starting &&
        now - ring.since >= DeliveryLimits{}.stall_after) {
      // The page never answered for its ring: its events go as scripts, which the stall
      // check then watches like any others.
      ring.state = PageRing::State::Scripts;
      std::fprintf(stderr,
                   "brindlex: the page of `%s` did not take its ring; its events go as "
                   "scripts\n",
                   delivery->label.c_str());
      pump(delivery);
    }
    if (!delivery->flow.check_stall(now)) return;
    any = true;
    std::fprintf(stderr,
                 "brindlex: the page of `%s` has not answered for %lld s; its events are "
                 "dropped until it does\n",
                 delivery->label.c_str(),
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::seconds>(DeliveryLimits{}.stall_after)
                         .count()));
  });
  if (!any) return;
  // The timer that called this goes on while the gate stays closed.
  std::size_t largest = 0;
  for_each_delivery([&largest](const std::shared_ptr<ViewDelivery>& delivery) {
    largest = std::max(largest, delivery->flow.backlog());
  });
  gate.set_page_backlog(largest);
}

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* delivery = static_cast<ViewDelivery*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(delivery->view);
  delivery->committed_uri = uri ? uri : "";
  delivery->load_asked = false;
  // A new document: what was queued or out for the old one counts no more. An application
  // page is given its ring now, so that its first events need not wait for the answer.
  delivery->flow.reset();
  if (is_app_page(webkit_web_view_get_uri(delivery->view)))
    delivery->shell->channel_open(delivery->shared_from_this());
}

// Answers every call of the lost page: nothing native may wait for it.
void answer_lost_calls(ViewDelivery& delivery) {
  std::list<std::weak_ptr<PendingReply>> calls;
  calls.swap(delivery.calls);
  for (const std::weak_ptr<PendingReply>& weak : calls) {
    if (auto pending = weak.lock()) {
      pending->page.reset();
      pending->answer(CommandReply{false, "the page's web process ended before the reply"});
    }
  }
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

struct TerminationWatch {
  std::weak_ptr<ViewDelivery> delivery;
  GtkWebViewShell::Impl* shell;
};

}  // namespace

std::shared_ptr<ViewDelivery> GtkWebViewShell::Impl::watch_view(WebKitWebView* view,
                                                                const std::string& label) {
  auto delivery = std::make_shared<ViewDelivery>();
  delivery->view = view;
  delivery->shell = this;
  delivery->label = label;
  // The delivery outlives the view's signals: the window's teardown forgets it first.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), delivery.get());
  g_signal_connect_data(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* watch = static_cast<TerminationWatch*>(data);
        auto delivery = watch->delivery.lock();
        if (!delivery) return;
        std::fprintf(stderr, "brindlex: the web process of `%s` %s; reloading its page\n",
                     delivery->label.c_str(), termination_text(reason));
        delivery->flow.reset();
        // Nothing goes to the page until its reload commits and its new web process is given
        // the ring.
        delivery->ring.generation = delivery->flow.generation();
        delivery->ring.state = PageRing::State::Starting;
        delivery->ring.since = std::chrono::steady_clock::now();
        answer_lost_calls(*delivery);
        watch->shell->update_gate();
        delivery->load_asked = true;
        webkit_web_view_reload(view);
      }),
      new TerminationWatch{delivery, this},
      [](gpointer data, GClosure*) { delete static_cast<TerminationWatch*>(data); },
      GConnectFlags(0));
  return delivery;
}

void GtkWebViewShell::Impl::forget_view(const std::shared_ptr<ViewDelivery>& delivery) {
  if (!delivery || !delivery->view) return;
  g_signal_handlers_disconnect_by_data(delivery->view, delivery.get());
  delivery->view = nullptr;
  delivery->flow.reset();
}

void GtkWebViewShell::Impl::quit() {
  request_exit();
  // Closing every window ends the application and reports each window's end.
  std::vector<ShellWindow*> open = windows;
  for (ShellWindow* w : open) gtk_widget_destroy(w->window);
  g_application_quit(G_APPLICATION(application));
}

Status GtkWebViewShell::Impl::build_menu(const MenuBarSpec& spec) {
  if (spec.submenus.empty()) return Status::success();
  menubar = g_menu_new();
  GActionMap* app_actions = G_ACTION_MAP(application);

  auto add_app_action = [&](const std::string& name, std::function<void()> run) {
    if (g_action_map_lookup_action(app_actions, name.c_str())) return;
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    auto* owned = new std::function<void()>(std::move(run));
    g_signal_connect_data(action, "activate", G_CALLBACK(on_action), owned, release_action,
                          GConnectFlags(0));
    g_action_map_add_action(app_actions, G_ACTION(action));
    g_object_unref(action);
  };

  for (const SubmenuSpec& submenu : spec.submenus) {
    GMenu* menu = g_menu_new();
    auto sections = std::make_unique<gtk::MenuSections>(menu);
    for (const MenuItemSpec& item : submenu.items) {
      std::string text;
      std::string action;
      std::string accel;
      // Shown beside the entry only: the web view answers these keys itself, so that the
      // page (a terminal, say) still receives them.
      std::string shown;
      switch (item.role) {
        case MenuRole::Separator:
          sections->separator();
          continue;
        case MenuRole::Custom: {
          auto [it, added] = custom_actions.try_emplace(
              item.id, "custom-" + std::to_string(custom_actions.size()));
          const std::string name = it->second;
          if (added) {
            const std::string id = item.id;
            add_app_action(name, [this, id] {
              if (setup.menu_event) setup.menu_event(*handle, id);
            });
            if (!item.accelerator.empty()) {
              const std::string gtk = gtk::gtk_accelerator(item.accelerator);
              if (gtk.empty())
                return fail("invalid accelerator `" + item.accelerator + "` for menu item `" +
                            item.id + "`");
              accelerators.emplace_back("app." + name, gtk);
            }
            if (!item.enabled)
              g_simple_action_set_enabled(
                  G_SIMPLE_ACTION(g_action_map_lookup_action(app_actions, name.c_str())), FALSE);
          }
          text = item.text;
          action = "app." + name;
          break;
        }
        case MenuRole::About:
          text = "_About " + spec.about_name;
          action = "app.about";
          add_app_action(
              "about", [this, facts = gtk::AboutFacts{spec.about_name, spec.about_version,
                                                      spec.about_description, spec.about_website,
                                                      spec.about_copyright, spec.about_authors}] {
                gtk::show_about_dialog(gtk_application_get_active_window(application), facts);
              });
          break;
        case MenuRole::Quit:
          text = "_Quit";
          action = "app.quit";
          accel = "<Control>q";
          add_app_action("quit", [this] { quit(); });
          break;
        // The platform's other items, where GTK has a counterpart.
        case MenuRole::CloseWindow:
          text = "_Close Window";
          action = "win.close";
          accel = "<Control>w";
          break;
        case MenuRole::Undo:
          text = "_Undo";
          action = "win.undo";
          shown = "<Control>z";
          break;
        case MenuRole::Redo:
          text = "_Redo";
          action = "win.redo";
          shown = "<Shift><Control>z";
          break;
        case MenuRole::Cut:
          text = "Cu_t";
          action = "win.cut";
          shown = "<Control>x";
          break;
        case MenuRole::Copy:
          text = "_Copy";
          action = "win.copy";
          shown = "<Control>c";
          break;
        case MenuRole::Paste:
          text = "_Paste";
          action = "win.paste";
          shown = "<Control>v";
          break;
        case MenuRole::SelectAll:
          text = "Select _All";
          action = "win.select-all";
          shown = "<Control>a";
          break;
        case MenuRole::ToggleFullScreen:
          text = "Toggle _Full Screen";
          action = "win.toggle-fullscreen";
          accel = "F11";
          break;
        case MenuRole::Minimize:
          text = "Mi_nimize";
          action = "win.minimize";
          break;
        case MenuRole::Zoom:
          text = "Ma_ximize";
          action = "win.zoom";
          break;
        // Services, Hide and Hide Others have no counterpart on Linux desktops.
        case MenuRole::Services:
        case MenuRole::Hide:
        case MenuRole::HideOthers:
          continue;
      }
      if (!accel.empty()) accelerators.emplace_back(action, accel);
      GMenuItem* entry = g_menu_item_new(text.c_str(), action.c_str());
      if (!shown.empty()) g_menu_item_set_attribute(entry, "accel", "s", shown.c_str());
      g_menu_append_item(sections->current(), entry);
      g_object_unref(entry);
    }
    sections.reset();
    g_menu_append_submenu(menubar, submenu.title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  return Status::success();
}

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

GtkWebViewShell::GtkWebViewShell() : impl_(std::make_shared<Impl>()) {
  impl_->handle = std::make_shared<GtkAppHandle>(impl_.get());
  Impl* shell = impl_.get();
  GtkShellAccess access;
  access.labels = [shell] {
    std::vector<std::string> labels;
    for (ShellWindow* w : shell->windows) labels.push_back(w->label);
    return labels;
  };
  access.window = [shell](const std::string& label) -> GtkWindow* {
    ShellWindow* w = shell->find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
  };
  access.view = [shell](const std::string& label) { return shell->find_view(label); };
  access.create_window = [shell](const WindowSettings& settings) {
    return shell->create_window(settings);
  };
  access.quit = [shell](std::int32_t code, GtkShellAccess::AfterQuit after) {
    if (!shell->application) return;
    shell->exit_code = code;
    shell->restart = shell->restart || after == GtkShellAccess::AfterQuit::Restart;
    shell->quit();
  };
  access.emit_to = [shell](const std::string& label, std::string_view event, std::string payload) {
    // An empty target would reach every window.
    if (label.empty()) return;
    shell->emit(event, std::move(payload), label);
  };
  access.create_webview = [shell](const std::string& window_label,
                                  const ChildWebViewSettings& settings) {
    return shell->create_webview(window_label, settings);
  };
  access.child_webviews = [shell] {
    std::vector<std::pair<std::string, std::string>> views;
    for (ChildView* c : shell->children) views.emplace_back(c->label, c->window->label);
    return views;
  };
  impl_->plugin_host = make_gtk_plugin_host(std::move(access));
}

GtkWebViewShell::~GtkWebViewShell() = default;

std::shared_ptr<AppHandle> GtkWebViewShell::handle() { return impl_->handle; }

std::shared_ptr<PluginHost> GtkWebViewShell::plugin_host() { return impl_->plugin_host; }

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

  shell.web_context = new_web_context(id, earlier_name);
  // Before the first web view starts a web process: the extension that takes the pages'
  // events from shared memory, where there is one.
  shell.web_extension_folder = web_extension_folder();
  if (shell.web_extension_folder.empty()) {
    std::fprintf(stderr,
                 "brindlex: no web extension beside the program; pages get their "
                 "events as scripts\n");
  } else {
    g_signal_connect(shell.web_context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                       webkit_web_context_set_web_extensions_directory(
                           context, static_cast<std::string*>(data)->c_str());
                     }),
                     &shell.web_extension_folder);
  }
  enable_sandbox(shell.web_context, shell.web_extension_folder);
  webkit_web_context_register_uri_scheme(shell.web_context, kScheme, on_page_request, impl_.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(shell.web_context, "download-started", G_CALLBACK(on_download_started), nullptr);

  shell.application =
      GTK_APPLICATION(g_object_new(shell_application_get_type(), "application-id", id.c_str(),
                                   "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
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
