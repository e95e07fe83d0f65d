#include "platform/http_client.h"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/base64.h"
#include "base/environment.h"
#include "base/web_url.h"

namespace brindlex {
namespace {

constexpr std::string_view kBuilderError = "builder error";
// The loop sleeps this long at most when nothing is due; sockets, libcurl's own timers and
// the wake-up descriptor end the wait sooner. It is a safety net, not a poll.
constexpr int kIdleWaitMs = 60 * 60 * 1000;
constexpr int kMaxReadyEvents = 256;
constexpr long kMaxRedirects = 10;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

// Visible characters, spaces, tabs and bytes of 0x80 and above; no control characters.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

struct PreparedUrl {
  std::string url;                  // what is requested: no user information
  std::optional<std::string> auth;  // "Basic ..." from the user information
};

Result<PreparedUrl> prepare_url(const std::string& text) {
  UrlHandle url;
  if (!url.handle || text.find('\0') != std::string::npos) return fail(std::string(kBuilderError));
  // Read first as the page's own URL parser would: libcurl refuses a space or a backslash
  // that a browser percent-encodes or reads as "/".
  const std::optional<std::string> parsed = parse_http_url(text);
  if (!parsed) return fail(std::string(kBuilderError));
  if (curl_url_set(url.handle, CURLUPART_URL, parsed->c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return fail(std::string(kBuilderError));
  const auto scheme = url.get(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return fail(std::string(kBuilderError));
  const auto host = url.get(CURLUPART_HOST);
  if (!host || host->empty()) return fail(std::string(kBuilderError));
  PreparedUrl out;
  const auto user = url.get(CURLUPART_USER, CURLU_URLDECODE);
  const auto password = url.get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (user || password) {
    out.auth = "Basic " + base64_encode(user.value_or("") + ":" + password.value_or(""));
    curl_url_set(url.handle, CURLUPART_USER, nullptr, 0);
    curl_url_set(url.handle, CURLUPART_PASSWORD, nullptr, 0);
  }
  const auto full = url.get(CURLUPART_URL);
  if (!full) return fail(std::string(kBuilderError));
  out.url = *full;
  return out;
}

struct Transfer {
  HttpTransferId id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  std::string url;
  std::shared_ptr<HttpHandler> handler;
  bool responded = false;
  bool location_seen = false;  // in the header block being read
  bool stopped = false;        // the handler asked to stop, or the transfer was cancelled
  bool held = false;           // paused by its handler until resumed
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (t->stopped) return 0;
  if (t->responded) return bytes;  // trailers
  const std::string_view line(data, bytes);
  if (line != "\r\n" && line != "\n") {
    if (line.size() > 9 && same_name(line.substr(0, 9), "Location:")) t->location_seen = true;
    return bytes;
  }
  const bool location_seen = std::exchange(t->location_seen, false);
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return bytes;  // an interim reply
  // libcurl follows these, or fails with too many redirects: the final reply comes later.
  const bool followed =
      code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
  if (followed && location_seen) return bytes;
  t->responded = true;
  if (!t->handler->on_response(static_cast<int>(code))) {
    t->stopped = true;
    return 0;
  }
  return bytes;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (t->stopped) return 0;
  if (!t->responded) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->responded = true;
    if (!t->handler->on_response(static_cast<int>(code))) {
      t->stopped = true;
      return 0;
    }
  }
  if (bytes == 0) return 0;
  if (t->handler->hold_body()) {
    // libcurl keeps these bytes and reads no more until the transfer is unpaused.
    t->held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!t->handler->on_body(std::string_view(data, bytes))) {
    t->stopped = true;
    return 0;
  }
  return bytes;
}

// The user's list of hosts reached without a proxy, read as libcurl reads it when no list is
// set on the transfer: no_proxy, else NO_PROXY.
std::optional<std::string> user_no_proxy() {
  if (std::optional<std::string> lower = process_environment_variable("no_proxy")) return lower;
  return process_environment_variable("NO_PROXY");
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(CURLM* multi, int epoll_fd, int wake_fd, const HttpClientOptions& options)
      : multi_(multi), epoll_fd_(epoll_fd), wake_fd_(wake_fd), options_(options) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    loop_ = std::thread([this] { run_loop(); });
  }

  ~CurlHttpClient() override {
    shutdown();
    curl_multi_cleanup(multi_);
    ::close(epoll_fd_);
    ::close(wake_fd_);
  }

  HttpTransferId start(HttpRequest request, std::shared_ptr<HttpHandler> handler) override {
    const HttpTransferId id = next_id_.fetch_add(1) + 1;
    auto task = [this, id, request = std::move(request), handler = std::move(handler)]() mutable {
      begin(id, std::move(request), std::move(handler));
    };
    // libcurl takes no new handle from inside its own callbacks.
    if (on_loop_thread() && !in_perform_)
      task();
    else
      post(std::move(task));
    return id;
  }

  void cancel(HttpTransferId id) override {
    if (on_loop_thread())
      remove(id);
    else
      post([this, id] { remove(id); });
  }

  void resume(HttpTransferId id) override {
    // Always through the queue: never inside the callback that held the transfer.
    post([this, id] { unhold(id); });
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      tasks_.push_back(std::move(task));
    }
    wake();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && !loop_.joinable()) return;
      stopping_ = true;
    }
    wake();
    if (loop_.joinable()) loop_.join();
  }

 private:
  // Ends the loop's wait, from any thread.
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  // libcurl names the sockets to watch: only those that have something to do are handled,
  // so a thousand quiet streams cost nothing per event of another.
  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<CurlHttpClient*>(user);
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(self->epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    if (::epoll_ctl(self->epoll_fd_, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
      ::epoll_ctl(self->epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<CurlHttpClient*>(user);
    if (timeout_ms < 0)
      self->deadline_.reset();
    else
      self->deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
  }

  int wait_ms() const {
    if (!deadline_) return kIdleWaitMs;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, kIdleWaitMs));
  }

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_id_.load(); }

  // On the loop thread: builds the transfer and hands it to the multi handle.
  void begin(HttpTransferId id, HttpRequest request, std::shared_ptr<HttpHandler> handler) {
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->handler = std::move(handler);
    Status built = build(*t, request);
    if (!built || curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
      // Reported from the queue so that a handler never hears back inside its own start().
      std::shared_ptr<HttpHandler> h = std::move(t->handler);
      const std::string text =
          built ? "error sending request for url (" + t->url + ")" : built.error();
      post([h, text] { h->on_done(fail(text)); });
      return;
    }
    transfers_.emplace(id, std::move(t));
  }

  Status build(Transfer& t, HttpRequest& request) {
    auto prepared = prepare_url(request.url);
    if (!prepared) return fail(prepared.error());
    t.url = prepared->url;
    bool has_content_type = false;
    bool has_expect = false;
    std::vector<std::string> lines;
    if (prepared->auth) lines.push_back("Authorization: " + *prepared->auth);
    for (const auto& [name, value] : request.headers) {
      if (!valid_header_name(name) || !valid_header_value(value))
        return fail(std::string(kBuilderError));
      has_content_type |= same_name(name, "Content-Type");
      has_expect |= same_name(name, "Expect");
      // "Name;" is libcurl's way of sending a header with an empty value.
      lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl would otherwise add a form content type to a POST and an Expect: 100-continue
    // to a large one; neither was asked for.
    if (!has_content_type) lines.push_back("Content-Type:");
    if (!has_expect) lines.push_back("Expect:");
    for (const auto& line : lines) {
      curl_slist* next = curl_slist_append(t.headers, line.c_str());
      if (!next) return fail("error sending request for url (" + t.url + ")");
      t.headers = next;
    }
    t.easy = curl_easy_init();
    if (!t.easy) return fail("error sending request for url (" + t.url + ")");
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Set on every hop of a redirect too: libcurl checks it against each host it connects to.
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy_with_loopback(user_no_proxy()).c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (options_.total_timeout) {
      const long ms = static_cast<long>(options_.total_timeout->count());
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
      // libcurl's own connect limit is 300 s; the total limit is the only one we want.
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    }
    if (request.method == HttpRequest::Method::Post) {
      t.body = std::move(request.body);
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    return {};
  }

  // Takes a transfer out now, or after libcurl's callbacks have returned.
  void remove(HttpTransferId id) {
    const auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    it->second->stopped = true;
    if (in_perform_) {
      pending_removals_.push_back(id);
      return;
    }
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    curl_multi_remove_handle(multi_, t->easy);
  }

  // On the loop thread: unpauses a held transfer. libcurl may hand it the kept bytes right
  // here, so this counts as being inside its callbacks.
  void unhold(HttpTransferId id) {
    const auto it = transfers_.find(id);
    if (it == transfers_.end() || !it->second->held || it->second->stopped) return;
    it->second->held = false;
    in_perform_ = true;
    curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
    in_perform_ = false;
    flush_removals();
    // The transfer's socket is watched again only once libcurl has run its timers.
    act(CURL_SOCKET_TIMEOUT, 0);
    finish_done();
  }

  void flush_removals() {
    std::vector<HttpTransferId> ids;
    ids.swap(pending_removals_);
    for (const HttpTransferId id : ids) remove(id);
  }

  // Lets libcurl act on one ready socket, or on its timers for CURL_SOCKET_TIMEOUT.
  void act(curl_socket_t fd, int flags) {
    int running = 0;
    in_perform_ = true;
    curl_multi_socket_action(multi_, fd, flags, &running);
    in_perform_ = false;
    flush_removals();
  }

  void perform(const epoll_event* ready, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == wake_fd_) continue;  // cleared by run_tasks()
      const std::uint32_t e = ready[i].events;
      int flags = 0;
      if (e & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) flags |= CURL_CSELECT_IN;
      if (e & EPOLLOUT) flags |= CURL_CSELECT_OUT;
      if (e & EPOLLERR) flags |= CURL_CSELECT_ERR;
      act(fd, flags);
    }
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
      deadline_.reset();
      act(CURL_SOCKET_TIMEOUT, 0);
    }
    finish_done();
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      const CURLcode code = msg->data.result;
      const auto it = transfers_.find(raw->id);
      if (it == transfers_.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      transfers_.erase(it);
      curl_multi_remove_handle(multi_, t->easy);
      if (t->stopped) continue;
      std::shared_ptr<HttpHandler> handler = std::move(t->handler);
      if (code == CURLE_OK) {
        handler->on_done(Status::success());
      } else if (code == CURLE_TOO_MANY_REDIRECTS) {
        handler->on_done(fail("error following redirect for url (" + t->url + ")"));
      } else {
        handler->on_done(fail("error sending request for url (" + t->url + ")"));
      }
    }
  }

  // Runs what other threads have queued; false once the client is shutting down.
  bool run_tasks() {
    // The signal is cleared before the queue is taken, so a post that comes after this
    // point signals again and is never left waiting.
    std::uint64_t signalled = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &signalled, sizeof signalled);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return true;
  }

  void run_loop() {
    loop_id_.store(std::this_thread::get_id());
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.fd = wake_fd_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake_event);
    // When a store in an abort channel and stream data are ready together, neither side
    // always wins.
    std::minstd_rand coin(std::random_device{}());
    epoll_event ready[kMaxReadyEvents];
    int count = 0;
    for (;;) {
      if (coin() & 1) {
        if (!run_tasks()) break;
        perform(ready, count);
      } else {
        perform(ready, count);
        if (!run_tasks()) break;
      }
      count = ::epoll_wait(epoll_fd_, ready, kMaxReadyEvents, wait_ms());
      if (count < 0) count = 0;  // EINTR: look again
    }
    for (auto& [id, t] : transfers_) curl_multi_remove_handle(multi_, t->easy);
    transfers_.clear();
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }

  CURLM* multi_;
  int epoll_fd_;
  int wake_fd_;
  HttpClientOptions options_;
  std::atomic<HttpTransferId> next_id_{0};
  std::atomic<std::thread::id> loop_id_{};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread loop_;
  // Loop thread only.
  std::unordered_map<HttpTransferId, std::unique_ptr<Transfer>> transfers_;
  std::vector<HttpTransferId> pending_removals_;
  bool in_perform_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // libcurl's next timer
};

}  // namespace

std::string no_proxy_with_loopback(const std::optional<std::string>& user_list) {
  constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";
  if (!user_list || user_list->empty()) return std::string(kLoopback);
  // "*" means every host, and libcurl reads it so only when it is the whole list.
  if (*user_list == "*") return "*";
  return *user_list + "," + std::string(kLoopback);
}

Result<std::shared_ptr<HttpClient>> make_curl_http_client(const HttpClientOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail("libcurl could not be initialised");
  if (options.total_timeout && options.total_timeout->count() <= 0)
    return fail("the total time limit must be positive");
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CURLM* multi = curl_multi_init();
  if (epoll_fd < 0 || wake_fd < 0 || !multi) {
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    if (multi) curl_multi_cleanup(multi);
    return fail("the HTTP client's loop cannot be set up");
  }
  try {
    return std::shared_ptr<HttpClient>(
        std::make_shared<CurlHttpClient>(multi, epoll_fd, wake_fd, options));
  } catch (const std::system_error& error) {
    // No loop thread to be had: the constructor did not finish, so these are still ours.
    ::close(epoll_fd);
    ::close(wake_fd);
    curl_multi_cleanup(multi);
    return fail(std::string("the HTTP client's loop cannot be started: ") + error.what());
  }
}

std::string http_status_text(int status) {
  static const std::unordered_map<int, std::string_view> kReasons = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  const auto it = kReasons.find(status);
  return std::to_string(status) + " " +
         std::string(it == kReasons.end() ? "<unknown status code>" : it->second);
}

}  // namespace brindlex
