#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brindlex {

// The most threads the blocking pool runs at once. Each one is a call the system holds (a
// FIFO nobody reads, a hung network mount, an installer run), so real work stays far below
// it; past it, jobs wait for a thread that finishes. Idle threads end after 10 s.
inline constexpr std::size_t kBlockingThreadLimit = 512;

// The shared task runtime: a worker pool (one thread per core) on which every command runs,
// and a blocking pool for long waits (file work, installer runs). Tasks are started without
// waiting for them. A task that throws ends the process: the program survives no internal
// failure. A thread that the system will not give is not such a failure: the program goes on
// with the threads it has (see spawn and spawn_blocking). At exit, tasks still running end
// with the process.
class Runtime {
 public:
  using Task = std::function<void()>;
  // Told why a job got no thread; the job itself is dropped unrun.
  using Refusal = std::function<void(std::string error)>;
  // Starts a thread running body; throws std::system_error when the system gives none, as
  // the std::thread constructor does. Tests stand in one that fails.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // The process-wide runtime, created on first use and never destroyed.
  static Runtime& shared();

  explicit Runtime(std::size_t worker_count, std::size_t blocking_limit = kBlockingThreadLimit,
                   ThreadStarter start_thread = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs task on a worker thread. Workers that could not be started are tried again here;
  // while there is none, tasks wait in the queue.
  void spawn(Task task);

  // Runs job on a thread of the blocking pool, which grows as needed up to its limit, so that
  // a job that waits for minutes never holds a worker. Past the limit the job waits for a
  // thread that finishes. When the system gives no new thread, the job waits for one of the
  // pool's threads to finish, or for a later call that gets a thread.
  void spawn_blocking(Task job);
  // The same, except that a job for which the system gives no thread is not kept waiting:
  // refused is called at once, on the caller's thread, with "cannot start a thread for this
  // call: {system's text}", and job is dropped unrun.
  void spawn_blocking(Task job, Refusal refused);

  std::size_t worker_count() const;
  // Threads of the blocking pool now running, busy or idle.
  std::size_t blocking_thread_count() const;

 private:
  void start_worker();  // with mutex_ held
  void worker_loop();
  void blocking_loop();

  ThreadStarter start_thread_;

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::size_t worker_target_ = 1;
  std::vector<std::thread> workers_;

  const std::size_t blocking_limit_;
  mutable std::mutex blocking_mutex_;
  std::condition_variable blocking_ready_;
  std::deque<Task> blocking_queue_;
  std::size_t blocking_idle_ = 0;
  std::size_t blocking_threads_ = 0;
  bool blocking_stopping_ = false;
  std::condition_variable blocking_done_;
};

}  // namespace brindlex
