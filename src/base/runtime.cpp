#include "base/runtime.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace brindlex {
namespace {

void run_or_die(Runtime::Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
    std::abort();
  }
}

constexpr auto kBlockingIdleTime = std::chrono::seconds(10);

}  // namespace

Runtime& Runtime::shared() {
  static Runtime* runtime = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return new Runtime(cores == 0 ? 4 : cores);
  }();
  return *runtime;
}

Runtime::Runtime(std::size_t worker_count) {
  if (worker_count == 0) worker_count = 1;
  workers_.reserve(worker_count);
  for (std::size_t i = 0; i < worker_count; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
  std::unique_lock lock(blocking_mutex_);
  blocking_stopping_ = true;
  blocking_ready_.notify_all();
  blocking_done_.wait(lock, [this] { return blocking_threads_ == 0; });
}

void Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void Runtime::worker_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_or_die(task);
  }
}

void Runtime::spawn_blocking(Task job) {
  std::lock_guard lock(blocking_mutex_);
  blocking_queue_.push_back(std::move(job));
  if (blocking_queue_.size() <= blocking_idle_) {
    blocking_ready_.notify_one();
    return;
  }
  ++blocking_threads_;
  std::thread([this] { blocking_loop(); }).detach();
}

void Runtime::blocking_loop() {
  std::unique_lock lock(blocking_mutex_);
  for (;;) {
    if (!blocking_queue_.empty()) {
      Task job = std::move(blocking_queue_.front());
      blocking_queue_.pop_front();
      lock.unlock();
      run_or_die(job);
      job = nullptr;
      lock.lock();
      continue;
    }
    if (blocking_stopping_) break;
    ++blocking_idle_;
    const bool woke = blocking_ready_.wait_for(
        lock, kBlockingIdleTime, [this] { return blocking_stopping_ || !blocking_queue_.empty(); });
    --blocking_idle_;
    if (!woke) break;
  }
  --blocking_threads_;
  blocking_done_.notify_all();
}

}  // namespace brindlex
