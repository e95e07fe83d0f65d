#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk/delivery_limits.h"

namespace brindlex {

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

}  // namespace brindlex
