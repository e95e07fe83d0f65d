#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

// How events reach a page and how far a page may fall behind. The shell hands a page its
// events in batches, through the web process extension (page_ring.h) or as scripts; the
// completion of each batch says the page has run it, which is what the page's backlog is
// measured by.
struct DeliveryLimits {
  // A page with this much queued or not yet run is behind: producers that can wait do.
  // Two batches: one the page runs while the next waits. A small event waits behind at most
  // this much of a flood; measured, 768 KB gave one window 2 % more and a small event to a
  // second window 40 % longer at the 95th percentile.
  std::size_t behind_bytes = 512 << 10;
  // The most one batch takes of a page's queue (one event larger than this goes alone).
  std::size_t batch_bytes = 256 << 10;
  // Batches handed to a page and not yet run; more only add latency.
  int max_in_flight = 2;
  // A page that has run nothing for this long while batches wait for it is stalled: its
  // events are dropped, for it alone, until it answers again.
  std::chrono::milliseconds stall_after{5000};
};

// Appends one event as an element of the array that the page's event sink takes:
// [name, payload] with the payload written as a script expression (its JSON text, which is
// one), or [name, payload text, 1] when the text is not JSON that a script reads as
// JSON.parse would (the page then parses it itself). Both name and payload must be valid UTF-8.
void append_event_entry(std::string& script, std::string_view name, std::string_view payload);

// Appends the reply to a call that came in a batch, as [id, kind, value]: kind 0 with the
// reply's value, 1 with its JSON text (to be parsed in the page), 2 with an error text.
void append_reply_entry(std::string& script, double call_id, bool ok, std::string_view text);

// Whether text is one JSON value (RFC 8259) that evaluates, as script source, to what
// JSON.parse makes of it: no "__proto__" member name, no member name with an escape (which
// could spell one), nesting no deeper than max_depth.
bool is_literal_json(std::string_view text, std::size_t max_depth = 256);

// The script that hands entries (each written by append_event_entry) to the page's sink.
std::string delivery_script(const std::vector<std::shared_ptr<const std::string>>& entries);

// A batch as the web process extension reads it from shared memory: the JSON text
// "[entry,...]" as ASCII bytes and a NUL when it has only ASCII, else as UTF-16 (surrogate
// pairs past U+FFFF, U+FFFD for each ill-formed sequence, as to_text_lossy has it).
struct BatchLayout {
  bool utf16 = false;
  std::size_t capacity = 0;  // the most bytes it takes
};
BatchLayout layout_batch(const std::vector<std::shared_ptr<const std::string>>& entries);
// Writes the batch into out, which holds its layout's capacity; returns its length in code
// units (utf16) or in bytes, the NUL left out.
std::size_t write_batch(const std::vector<std::shared_ptr<const std::string>>& entries, bool utf16,
                        char* out);

// Where batches go in a page's ring: space that no batch still out holds. Offsets are
// aligned for UTF-16.
class RingSpace {
 public:
  explicit RingSpace(std::size_t capacity) : capacity_(capacity) {}

  // An offset for bytes, or nothing when no free span is large enough now.
  std::optional<std::size_t> reserve(std::size_t bytes);
  // The batch at offset has been run (or lost).
  void release(std::size_t offset);
  // Nothing is held any more (a new page).
  void clear();
  std::size_t capacity() const { return capacity_; }

 private:
  bool is_free(std::size_t offset, std::size_t bytes) const;

  std::size_t capacity_;
  std::size_t next_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> held_;  // offset, bytes
};

// One page's share of the events: what waits for it, and what it was handed and has not
// run. Not thread-safe: the shell's main loop owns it.
class PageFlow {
 public:
  using Clock = std::chrono::steady_clock;
  using Entry = std::shared_ptr<const std::string>;

  explicit PageFlow(DeliveryLimits limits = {}) : limits_(limits) {}

  // Queues one event entry; dropped while the page is stalled.
  void queue(Entry entry);

  // The entries of the next script when one may go now (fewer than max_in_flight out,
  // something queued): up to batch_bytes of the queue, counted as in flight from now.
  struct Batch {
    std::vector<Entry> entries;
    std::size_t bytes = 0;
    std::uint64_t generation = 0;
  };
  std::optional<Batch> next(Clock::time_point now);

  // The page has run a script that next gave out (its completion). Ignored when the flow
  // was reset since. A stalled page that answers counts again.
  void ran(const Batch& batch, Clock::time_point now);

  // True once when the page has just become stalled: its queue is dropped.
  bool check_stall(Clock::time_point now);

  // A new page (reload, lost web process): nothing queued, nothing out, not stalled.
  void reset();

  // What the page is behind by: queued plus handed and not run; nothing while stalled.
  std::size_t backlog() const { return stalled_ ? 0 : queued_bytes_ + in_flight_bytes_; }
  bool stalled() const { return stalled_; }
  int in_flight() const { return in_flight_; }
  std::uint64_t generation() const { return generation_; }
  std::size_t dropped_events() const { return dropped_; }

 private:
  DeliveryLimits limits_;
  std::deque<Entry> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t in_flight_bytes_ = 0;
  int in_flight_ = 0;
  bool stalled_ = false;
  std::uint64_t generation_ = 0;
  std::size_t dropped_ = 0;
  Clock::time_point last_progress_{};
};

// The gate that producers who can wait look at, shared by every thread. The shell tells it
// what waits for the pages (events not yet handed out, and the largest page backlog); it is
// behind while that exceeds the bound.
class DeliveryGate {
 public:
  explicit DeliveryGate(std::size_t behind_bytes = DeliveryLimits{}.behind_bytes)
      : behind_bytes_(behind_bytes) {}

  void add_pending(std::size_t bytes);
  void remove_pending(std::size_t bytes);
  void set_page_backlog(std::size_t bytes);
  // Opens the gate for good (the shell is going away).
  void close();

  bool behind();
  // Blocks while behind.
  void wait();
  // True when not behind; otherwise false, and resume runs once when the gate opens.
  bool ready_or_notify(std::function<void()> resume);

 private:
  bool behind_locked() const { return !closed_ && pending_ + backlog_ > behind_bytes_; }
  // Wakes the waiters when the gate is open; the lock is released first.
  void settle(std::unique_lock<std::mutex>& lock);

  const std::size_t behind_bytes_;
  std::mutex mutex_;
  std::condition_variable open_;
  std::size_t pending_ = 0;
  std::size_t backlog_ = 0;
  bool closed_ = false;
  std::vector<std::function<void()>> resumes_;
};

}  // namespace brindlex
