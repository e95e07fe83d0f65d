#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brindlex::testing {

// One request as the test agent server read it.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header of that name (any letter case), nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// The server side of one connection, handed to the script for each request.
class ServerConnection {
 public:
  // A complete reply with a Content-Length; the connection stays open for the next request.
  void respond(int status, std::string_view body,
               std::string_view content_type = "application/json");
  // Status line and headers of a reply whose body runs until the connection closes.
  bool begin_stream(int status = 200, std::string_view content_type = "text/event-stream");
  // Raw bytes; false once the peer has gone or the server is stopping.
  bool send(std::string_view bytes);
  // As send, but never blocked in the kernel: while the peer takes nothing more (our send
  // buffer is full and its receive window is closed, see peer_stopped_reading), stalled is
  // called, once a stall. False once the peer has gone or the server is stopping.
  bool send_noting_stalls(std::string_view bytes, const std::function<void()>& stalled);
  // Whether the peer has stopped reading: the connection's send buffer is full and the peer
  // advertises a receive window of zero, so that nothing more can go until it reads.
  bool peer_stopped_reading() const;
  // Sleeps; false when the server is stopping (the script should return then).
  bool pause(std::chrono::milliseconds duration);
  // Waits until the peer closes the connection or the server stops; true when the peer closed.
  bool wait_for_peer_close(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Closes the connection when the script returns even after respond().
  void close_after() { keep_alive_ = false; }

 private:
  friend class TestAgentServer;
  ServerConnection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  int fd_;
  int stop_fd_;
  bool keep_alive_ = false;
};

// A small HTTP/1.1 server on 127.0.0.1 for the agent client's tests and benchmarks: it
// records every request and answers it with a script, one thread per connection.
class TestAgentServer {
 public:
  using Script = std::function<void(const ReceivedRequest&, ServerConnection&)>;

  explicit TestAgentServer(Script script);
  ~TestAgentServer();

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "") const;

  std::vector<ReceivedRequest> requests();
  // Waits until at least n requests have been read; false on timeout.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t connections_accepted() const { return accepted_.load(); }

  void stop();

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::list<std::thread> connections_;
  std::vector<int> open_fds_;
};

}  // namespace brindlex::testing
