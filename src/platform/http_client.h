#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brindlex {

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  // Sent in this order; a name is sent as given (names are matched without regard to case).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a POST
};

// What a request reports back. Every call comes on the client's loop thread, one at a time,
// never after the transfer has been cancelled or the client shut down.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // The final status line and headers have arrived (after redirects). Returning false stops
  // the transfer; nothing more is reported for it.
  virtual bool on_response(int status) = 0;
  // The next piece of the reply body. Returning false stops the transfer; nothing more is
  // reported for it.
  virtual bool on_body(std::string_view bytes) = 0;
  // Asked before each piece of the reply body: true holds the transfer (nothing more is read
  // from the connection, and the piece is offered again) until HttpClient::resume.
  virtual bool hold_body() { return false; }
  // The transfer has ended: success once the body has been read to its end, otherwise the
  // client's error text. Called exactly once for a transfer that was not stopped or cancelled.
  virtual void on_done(Status result) = 0;
};

using HttpTransferId = std::uint64_t;

// An HTTP/1.1 and HTTP/2 client that drives any number of requests at once from one loop
// thread. The libcurl client below is its one implementation; tests run it against local
// HTTP servers.
//
// Error texts given to on_done:
//   "builder error": the URL does not parse, has no host or is not http or https, or a header
//     name or value is not valid in HTTP; nothing is sent.
//   "error sending request for url ({url})": connection, name lookup, TLS, a connection closed
//     early, the total time limit.
//   "error following redirect for url ({url})": too many redirects.
// {url} is the requested URL without its user information. URLs are read as a web page's
// URL parser reads them (parse_http_url): a space is sent percent-encoded, a backslash is a
// "/". User information in a URL is never sent in the URL: it becomes a Basic
// Authorization header.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Starts a request; callable from any thread. The handler is kept until the transfer ends.
  virtual HttpTransferId start(HttpRequest request, std::shared_ptr<HttpHandler> handler) = 0;

  // Stops a transfer and drops its handler without another call to it; callable from any
  // thread, and from the client's own callbacks for other transfers. Unknown ids do nothing.
  virtual void cancel(HttpTransferId id) = 0;

  // Lets a transfer that its handler held go on; callable from any thread. Unknown ids, and
  // transfers that are not held, are left alone.
  virtual void resume(HttpTransferId id) { (void)id; }

  // Runs task on the loop thread, after what is already queued. Dropped after shutdown.
  virtual void post(std::function<void()> task) = 0;

  // Stops the loop thread and drops every transfer and handler without calling them; later
  // requests are dropped unheard too. Must not be called from the loop thread. Handlers that
  // hold the client must be released this way before the client goes.
  virtual void shutdown() = 0;
};

struct HttpClientOptions {
  // The limit on a whole request, from its start until its body has been read to the end;
  // none when absent.
  std::optional<std::chrono::milliseconds> total_timeout;
};

// The libcurl client: one thread owning one multi handle. It waits in epoll on the sockets
// and timers that libcurl names (curl_multi_socket_action), so a quiet stream costs nothing,
// and other threads wake it through an eventfd. The multi handle pools connections across
// requests. Fails when libcurl or the loop cannot be set up.
Result<std::shared_ptr<HttpClient>> make_curl_http_client(const HttpClientOptions& options);

// The hosts that the libcurl client reaches without a proxy: the user's list (no_proxy, else
// NO_PROXY, as libcurl reads them) with loopback added (localhost, 127.0.0.0/8 and ::1), so
// that a proxy set for the outside world never stands between the program and a server on
// this machine. Every other host keeps the user's proxy settings.
std::string no_proxy_with_loopback(const std::optional<std::string>& user_list);

// "{code} {reason}", the reason phrase registered for the code, or "<unknown status code>".
std::string http_status_text(int status);

}  // namespace brindlex
