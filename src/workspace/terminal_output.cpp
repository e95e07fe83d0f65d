#include "workspace/terminal_output.h"

#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"

namespace brindlex {
namespace {

// Where a sequence starts that the end of the buffer cut short (one that more bytes could
// still complete); bytes.size() when there is none. A lead byte always starts a new
// sequence, so only the last three bytes need a look.
std::size_t incomplete_tail_start(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (c < 0xC0) break;               // ASCII ends nothing
    const std::optional<Utf8Error> error = find_utf8_error(bytes.substr(n - back));
    if (error && error->valid_up_to == 0 && !error->error_len) return n - back;
    break;
  }
  return n;
}

void emit_data(AppHandle& app, const std::string& session_id, std::string_view text) {
  std::string payload;
  payload.reserve(text.size() + session_id.size() + 32);
  payload += "{\"sessionId\":";
  append_json_string(payload, session_id);
  payload += ",\"data\":";
  append_json_string(payload, text);
  payload += '}';
  app.emit("terminal:data", std::move(payload));
}

void emit_exit(AppHandle& app, const std::string& session_id) {
  std::string payload = "{\"sessionId\":";
  append_json_string(payload, session_id);
  payload += '}';
  app.emit("terminal:exit", std::move(payload));
}

}  // namespace

bool OutputChannel::send(std::string chunk) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    chunks_.push_back(std::move(chunk));
  }
  ready_.notify_one();
  return true;
}

OutputChannel::Receive OutputChannel::receive(
    std::string& chunk, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !chunks_.empty() || sender_gone_; };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, ready)) return Receive::Timeout;
  } else {
    ready_.wait(lock, ready);
  }
  if (chunks_.empty()) return Receive::Closed;
  chunk = std::move(chunks_.front());
  chunks_.pop_front();
  return Receive::Chunk;
}

void OutputChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
  }
  ready_.notify_all();
}

void OutputChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  chunks_.clear();
}

void flush_terminal_output(AppHandle& app, const std::string& session_id, std::string& buffer) {
  if (buffer.empty()) return;
  const std::string_view bytes(buffer);
  const std::optional<Utf8Error> error = find_utf8_error(bytes);
  if (!error) {
    emit_data(app, session_id, bytes);
    buffer.clear();
    return;
  }
  // Keep a sequence cut short at the end, also behind an ill-formed one: its remaining
  // bytes are most likely in the next read, and replacing it would garble a valid character.
  const std::size_t keep_from =
      error->error_len ? incomplete_tail_start(bytes) : error->valid_up_to;
  if (error->error_len) {
    const std::string text = to_text_lossy(bytes.substr(0, keep_from));
    emit_data(app, session_id, text);
  } else if (keep_from > 0) {
    emit_data(app, session_id, bytes.substr(0, keep_from));
  }
  buffer.erase(0, keep_from);
}

namespace {

// The body of the reader thread: reads up to READ_CHUNK_SIZE bytes at a time and sends each
// chunk until a read returns 0 or fails (no retry) or the receiver is gone. After each
// UNHELD_OUTPUT bytes it waits while the pages are behind, so that a program writing faster
// than they take its output is held by the terminal, as any terminal holds it, instead of
// filling memory.
void read_pty_chunks(AppHandle& app, std::unique_ptr<PtyReader> reader, ChunkSender sender) {
  std::vector<char> buffer(READ_CHUNK_SIZE);
  // A session that writes little (a prompt, a clock) never waits behind another's flood: only
  // a reader that has read UNHELD_OUTPUT since it last looked asks the pages.
  std::size_t unheld = UNHELD_OUTPUT;
  for (;;) {
    if (unheld >= UNHELD_OUTPUT) {
      app.wait_until_delivered();
      unheld = 0;
    }
    Result<std::size_t> got = reader->read(buffer.data(), buffer.size());
    if (!got || *got == 0) break;
    unheld += *got;
    if (!sender.send(std::string(buffer.data(), *got))) break;
  }
  // The reader goes first, then the sender closes the channel (destruction order).
  reader.reset();
}

}  // namespace

void pump_terminal_output(std::shared_ptr<AppHandle> app, std::string session_id,
                          std::unique_ptr<PtyReader> reader,
                          std::shared_ptr<TerminalSessions> sessions) {
  auto channel = std::make_shared<OutputChannel>();
  std::thread reader_thread;
  try {
    reader_thread =
        std::thread(read_pty_chunks, std::ref(*app), std::move(reader), ChunkSender(channel));
  } catch (const std::system_error&) {
    // No reader, no output: end the session now rather than leave a shell nobody hears.
    channel->close_sender();
  }

  std::string buffer;
  buffer.reserve(FLUSH_THRESHOLD);
  std::string chunk;
  for (;;) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (!buffer.empty()) deadline = std::chrono::steady_clock::now() + COALESCE_DELAY;
    const OutputChannel::Receive got = channel->receive(chunk, deadline);
    if (got == OutputChannel::Receive::Closed) {
      flush_terminal_output(*app, session_id, buffer);
      break;
    }
    if (got == OutputChannel::Receive::Timeout) {
      flush_terminal_output(*app, session_id, buffer);
      continue;
    }
    buffer.append(chunk);
    if (buffer.size() >= FLUSH_THRESHOLD) flush_terminal_output(*app, session_id, buffer);
  }
  if (reader_thread.joinable()) reader_thread.join();
  channel->close_receiver();

  take_session(*sessions, session_id).reset();  // kills the tree and reaps the shell
  emit_exit(*app, session_id);
}

}  // namespace brindlex
