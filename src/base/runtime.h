#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brindlex {

// The shared task runtime: a worker pool (one thread per core) on which every command runs,
// and a blocking pool for long waits (installer runs). Tasks are started without waiting
// for them. A task that throws ends the process: the program survives no internal failure.
// At exit, tasks still running end with the process.
class Runtime {
 public:
  using Task = std::function<void()>;

  // The process-wide runtime, created on first use and never destroyed.
  static Runtime& shared();

  explicit Runtime(std::size_t worker_count);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs task on a worker thread.
  void spawn(Task task);

  // Runs job on a thread of the blocking pool, which grows as needed, so that a job that
  // waits for minutes never holds a worker.
  void spawn_blocking(Task job);

  std::size_t worker_count() const { return workers_.size(); }

 private:
  void worker_loop();
  void blocking_loop();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  std::mutex blocking_mutex_;
  std::condition_variable blocking_ready_;
  std::deque<Task> blocking_queue_;
  std::size_t blocking_idle_ = 0;
  std::size_t blocking_threads_ = 0;
  bool blocking_stopping_ = false;
  std::condition_variable blocking_done_;
};

}  // namespace brindlex
