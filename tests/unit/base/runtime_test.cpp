// The runtime's pools when the system gives no thread, and the blocking pool's own bound.
#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace brindlex {
namespace {

using namespace std::chrono_literals;

// Starts real threads while it has some to give, then refuses as a system at its task limit
// does (std::thread throws std::system_error with EAGAIN).
class RationedThreads {
 public:
  explicit RationedThreads(int allowed) : allowed_(allowed) {}
  Runtime::ThreadStarter starter() {
    return [this](std::function<void()> body) {
      if (allowed_.fetch_sub(1) <= 0) {
        allowed_.fetch_add(1);
        throw std::system_error(EAGAIN, std::generic_category());
      }
      started_.fetch_add(1);
      return std::thread(std::move(body));
    };
  }
  void allow(int more) { allowed_.fetch_add(more); }
  int started() const { return started_.load(); }

 private:
  std::atomic<int> allowed_;
  std::atomic<int> started_{0};
};

// Jobs that hold their thread until released, and report when they ran.
class Gate {
 public:
  Runtime::Task held_job(int id) {
    return [this, id] {
      std::unique_lock lock(mutex_);
      ran_.push_back(id);
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_ran(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return ran_.size() >= n; });
  }
  std::vector<int> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> ran_;
  bool open_ = false;
};

TEST(RuntimeWithoutThreads, WorkersThatCouldNotStartAreTriedAgainAndTasksWait) {
  RationedThreads threads(1);
  Runtime runtime(3, kBlockingThreadLimit, threads.starter());
  EXPECT_EQ(runtime.worker_count(), 1u);  // the program goes on with what it got

  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(runtime.worker_count(), 1u);

  threads.allow(5);
  std::promise<void> again;
  runtime.spawn([&] { again.set_value(); });
  ASSERT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(runtime.worker_count(), 2u);  // one more for each spawn, up to the count
  runtime.spawn([] {});
  runtime.spawn([] {});
  EXPECT_EQ(runtime.worker_count(), 3u);
}

TEST(RuntimeWithoutThreads, ABlockingJobWithoutAThreadIsRefusedAndTheCountStaysTrue) {
  RationedThreads threads(1 + 2);  // one worker, two blocking threads
  Runtime runtime(1, kBlockingThreadLimit, threads.starter());
  Gate gate;
  std::vector<std::string> refusals;
  const auto refuse = [&](std::string error) { refusals.push_back(std::move(error)); };

  runtime.spawn_blocking(gate.held_job(1), refuse);
  runtime.spawn_blocking(gate.held_job(2), refuse);
  ASSERT_TRUE(gate.wait_ran(2));
  // The system gives no third thread: the caller is told at once, the job never runs.
  runtime.spawn_blocking(gate.held_job(3), refuse);
  ASSERT_EQ(refusals, std::vector<std::string>{
                          "cannot start a thread for this call: Resource temporarily unavailable"});
  EXPECT_EQ(runtime.blocking_thread_count(), 2u);
  // Without a way to refuse, the job waits for a thread that finishes.
  runtime.spawn_blocking(gate.held_job(4));
  EXPECT_EQ(runtime.blocking_thread_count(), 2u);
  EXPECT_EQ(gate.ran().size(), 2u);

  gate.open();
  ASSERT_TRUE(gate.wait_ran(3));
  EXPECT_EQ(gate.ran(), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(refusals.size(), 1u);

  // Threads to be had again: the pool grows as before.
  threads.allow(1);
  std::promise<void> later;
  runtime.spawn_blocking([&] { later.set_value(); }, refuse);
  ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(refusals.size(), 1u);
}

TEST(RuntimeBlockingPool, PastItsLimitJobsWaitForAThreadThatFinishes) {
  RationedThreads threads(100);
  Runtime runtime(1, 3, threads.starter());
  Gate gate;
  bool refused = false;
  for (int id = 1; id <= 5; ++id)
    runtime.spawn_blocking(gate.held_job(id), [&](std::string) { refused = true; });
  ASSERT_TRUE(gate.wait_ran(3));
  EXPECT_EQ(runtime.blocking_thread_count(), 3u);
  EXPECT_EQ(threads.started(), 1 + 3);
  EXPECT_EQ(gate.ran().size(), 3u);
  gate.open();
  ASSERT_TRUE(gate.wait_ran(5));
  EXPECT_FALSE(refused);
  EXPECT_EQ(threads.started(), 1 + 3);
}

}  // namespace
}  // namespace brindlex
