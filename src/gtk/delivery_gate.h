#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "gtk/delivery_limits.h"

namespace brindlex {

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
