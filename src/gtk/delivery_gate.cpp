#include "gtk/delivery_gate.h"

#include <utility>

namespace brindlex {

void DeliveryGate::add_pending(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  pending_ += bytes;
}

void DeliveryGate::remove_pending(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  pending_ -= bytes < pending_ ? bytes : pending_;
  settle(lock);
}

void DeliveryGate::set_page_backlog(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  backlog_ = bytes;
  settle(lock);
}

void DeliveryGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  settle(lock);
}

bool DeliveryGate::behind() {
  std::lock_guard lock(mutex_);
  return behind_locked();
}

void DeliveryGate::wait() {
  std::unique_lock lock(mutex_);
  open_.wait(lock, [this] { return !behind_locked(); });
}

bool DeliveryGate::ready_or_notify(std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  if (!behind_locked()) return true;
  resumes_.push_back(std::move(resume));
  return false;
}

void DeliveryGate::settle(std::unique_lock<std::mutex>& lock) {
  if (behind_locked()) return;
  std::vector<std::function<void()>> resumes;
  resumes.swap(resumes_);
  lock.unlock();
  open_.notify_all();
  for (auto& resume : resumes) resume();
}

}  // namespace brindlex
