#include "gtk/main_loop.h"
#include "gtk/shell_impl.h"

#include <libsoup/soup.h>

#include "base/runtime.h"

namespace brindlex {
namespace gtk {
namespace {

using gtk::post_to_main;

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

}  // namespace

void register_page_scheme(WebKitWebContext* context, GtkWebViewShell::Impl* shell) {
  const char* scheme = shell->setup.page_scheme.c_str();
  webkit_web_context_register_uri_scheme(context, scheme, on_page_request, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace gtk

}  // namespace brindlex
