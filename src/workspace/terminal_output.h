#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/pty.h"
#include "shell/app_handle.h"
#include "workspace/terminal.h"

namespace brindlex {

// The most one read of the terminal asks for.
inline constexpr std::size_t READ_CHUNK_SIZE = 16384;
// The output buffer is flushed at once when it holds this much; also its initial capacity.
inline constexpr std::size_t FLUSH_THRESHOLD = 32768;
// How long the output thread waits for more output while it holds some, from each wait.
inline constexpr std::chrono::milliseconds COALESCE_DELAY{4};
// How much the reader takes from the terminal between two looks at whether the pages are
// behind: what one session can add to their backlog before it is held.
inline constexpr std::size_t UNHELD_OUTPUT = 4 * READ_CHUNK_SIZE;

// The queue of output chunks from the reader thread to the output thread. It needs no bound
// of its own: the reader stops reading while the pages are behind (see read_pty_chunks), and
// the output thread only turns chunks into events.
class OutputChannel {
 public:
  enum class Receive { Chunk, Timeout, Closed };

  // Queues a chunk; false when the receiver is gone (the chunk is dropped).
  bool send(std::string chunk);
  // The next chunk, waiting until deadline (for ever without one). Closed once the sender
  // is gone and every queued chunk has been taken.
  Receive receive(std::string& chunk,
                  std::optional<std::chrono::steady_clock::time_point> deadline);
  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> chunks_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// The sending end, held by the reader thread; closes its side when dropped.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<OutputChannel> channel) : channel_(std::move(channel)) {}
  ChunkSender(ChunkSender&&) = default;
  ChunkSender& operator=(ChunkSender&&) = delete;
  ~ChunkSender() {
    if (channel_) channel_->close_sender();
  }
  bool send(std::string chunk) { return channel_->send(std::move(chunk)); }

 private:
  std::shared_ptr<OutputChannel> channel_;
};

// The body of a session's output thread: starts the reader thread, gathers its chunks into
// "terminal:data" events (flushed at FLUSH_THRESHOLD bytes or after COALESCE_DELAY of
// quiet), and when the output ends removes and destroys the session if it is still
// registered, then emits "terminal:exit". Returns after the exit event.
void pump_terminal_output(std::shared_ptr<AppHandle> app, std::string session_id,
                          std::unique_ptr<PtyReader> reader,
                          std::shared_ptr<TerminalSessions> sessions);

// Emits the buffer's text as "terminal:data" {sessionId, data} when there is any. A sequence
// cut short at the very end of the buffer stays in it for the next flush; every ill-formed
// sequence before it becomes U+FFFD.
void flush_terminal_output(AppHandle& app, const std::string& session_id, std::string& buffer);

}  // namespace brindlex
