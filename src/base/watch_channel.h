#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace brindlex {

// A single-value watch channel: one sender, one receiver, safe across threads. The receiver
// sees whether a value has been stored since it last looked (every store counts, an equal
// value too, and a store made before it first looks) and whether the sender is gone.
// Rather than blocking, the receiver names a wake function: it is called, on the storing or
// closing thread and without the channel's lock held, after every store and at the close.
template <typename T>
class WatchSender;
template <typename T>
class WatchReceiver;

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch_channel(T initial);

namespace watch_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  bool receiver_alive = true;
  std::shared_ptr<const std::function<void()>> wake;
  explicit Shared(T v) : value(std::move(v)) {}

  void notify(std::unique_lock<std::mutex>& lock) {
    auto wake_fn = wake;
    lock.unlock();
    if (wake_fn) (*wake_fn)();
  }
};

}  // namespace watch_detail

template <typename T>
class WatchSender {
 public:
  WatchSender() = default;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // Whether the receiver still exists.
  bool has_receiver() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_alive;
  }

  // Stores value and wakes the receiver.
  void send(T value) {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    shared_->value = std::move(value);
    ++shared_->version;
    shared_->notify(lock);
  }

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch_channel<T>(T);
  explicit WatchSender(std::shared_ptr<watch_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  void close() {
    if (!shared_) return;
    auto shared = std::move(shared_);
    std::unique_lock lock(shared->mutex);
    shared->closed = true;
    shared->notify(lock);
  }

  std::shared_ptr<watch_detail::Shared<T>> shared_;
};

template <typename T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      shared_ = std::move(other.shared_);
      seen_ = other.seen_;
    }
    return *this;
  }
  ~WatchReceiver() { reset(); }

  // Names the function called after each store and at the close (nullptr for none).
  void set_wake(std::function<void()> wake) {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->wake = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
  }

  // Whether a value has been stored since the receiver last looked.
  bool has_changed() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->version != seen_;
  }

  // Whether the sender is gone.
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
  }

  // The current value, marked as seen.
  T borrow_and_update() {
    std::lock_guard lock(shared_->mutex);
    seen_ = shared_->version;
    return shared_->value;
  }

  void reset() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      shared_->wake.reset();
    }
    shared_.reset();
  }

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch_channel<T>(T);
  explicit WatchReceiver(std::shared_ptr<watch_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  std::shared_ptr<watch_detail::Shared<T>> shared_;
  std::uint64_t seen_ = 0;
};

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch_channel(T initial) {
  auto shared = std::make_shared<watch_detail::Shared<T>>(std::move(initial));
  return {WatchSender<T>(shared), WatchReceiver<T>(shared)};
}

}  // namespace brindlex
