#include "gtk/main_loop.h"
#include "gtk/shell_impl.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "gtk/page_api.h"
#include "shell/page_protocol.h"

namespace brindlex {

using gtk::post_to_main;
using gtk::valid_utf8;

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

namespace gtk {

std::string valid_utf8(std::string text) {
  return is_valid_utf8(text) ? text : to_text_lossy(text);
}

namespace {

void refuse(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

constexpr const char* kForeignCallRefusal =
    "page calls are only accepted from the application's own pages";

}  // namespace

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

namespace {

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
  if (!is_app_page(webkit_web_view_get_uri(view), delivery->shell->setup.page_scheme) ||
      !from_top_document) {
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
  if (!is_app_page(webkit_web_view_get_uri(view), delivery->shell->setup.page_scheme) ||
      !jsc_value_is_array(message))
    return;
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
                        CommandReply::failure("malformed page call: expected [command, payload]"));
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

}  // namespace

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

// Answers every call of the lost page: nothing native may wait for it.
void answer_lost_calls(ViewDelivery& delivery) {
  std::list<std::weak_ptr<PendingReply>> calls;
  calls.swap(delivery.calls);
  for (const std::weak_ptr<PendingReply>& weak : calls) {
    if (auto pending = weak.lock()) {
      pending->page.reset();
      pending->answer(CommandReply::failure("the page's web process ended before the reply"));
    }
  }
}

}  // namespace gtk

WebKitUserContentManager* GtkWebViewShell::Impl::new_content_manager(
    GCallback on_message, GCallback on_batch, gpointer data, const std::string& call_token) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  using page_protocol::kBatchHandler;
  using page_protocol::kCallHandler;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCallHandler,
                                                                         nullptr);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kCallHandler).c_str(),
                   on_message, data);
  webkit_user_content_manager_register_script_message_handler(content, kBatchHandler);
  g_signal_connect(content, (std::string("script-message-received::") + kBatchHandler).c_str(),
                   on_batch, data);
  const std::string api = page_api_script(setup.page_scheme, call_token);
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

}  // namespace brindlex
