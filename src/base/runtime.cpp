#include "base/runtime.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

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

std::thread start_system_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

Runtime& Runtime::shared() {
  static Runtime* runtime = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return new Runtime(cores == 0 ? 4 : cores);
  }();
  return *runtime;
}

Runtime::Runtime(std::size_t worker_count, std::size_t blocking_limit, ThreadStarter start_thread)
    : start_thread_(start_thread ? std::move(start_thread) : ThreadStarter(start_system_thread)),
      worker_target_(worker_count == 0 ? 1 : worker_count),
      blocking_limit_(blocking_limit == 0 ? 1 : blocking_limit) {
  std::lock_guard lock(mutex_);
  workers_.reserve(worker_target_);
  for (std::size_t i = 0; i < worker_target_; ++i) start_worker();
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

void Runtime::start_worker() {
  try {
    workers_.push_back(start_thread_([this] { worker_loop(); }));
  } catch (const std::system_error&) {
    // Fewer workers for now; the next spawn tries again.
  }
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t Runtime::blocking_thread_count() const {
  std::lock_guard lock(blocking_mutex_);
  return blocking_threads_;
}

void Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (!stopping_ && workers_.size() < worker_target_) start_worker();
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

void Runtime::spawn_blocking(Task job) { spawn_blocking(std::move(job), nullptr); }

void Runtime::spawn_blocking(Task job, Refusal refused) {
  Task unrun;
  std::string error;
  {
    std::lock_guard lock(blocking_mutex_);
    blocking_queue_.push_back(std::move(job));
    if (blocking_queue_.size() <= blocking_idle_) {
      blocking_ready_.notify_one();
      return;
    }
    // At the limit the job waits for a thread that finishes its own.
    if (blocking_threads_ >= blocking_limit_) return;
    try {
      start_thread_([this] { blocking_loop(); }).detach();
      ++blocking_threads_;
      return;
    } catch (const std::system_error& e) {
      // The count stays as it was: no thread was started.
      if (!refused) return;  // waits for a thread that finishes, or a later start
      // The job is still the last one: the queue is only taken from the front, under the lock.
      unrun = std::move(blocking_queue_.back());
      blocking_queue_.pop_back();
      error = std::string("cannot start a thread for this call: ") + e.what();
    }
  }
  unrun = nullptr;
  refused(std::move(error));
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
