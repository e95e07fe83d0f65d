// Dispatch of a trivial command through the page-call entry, the frame and the runtime:
// calls per second and latency percentiles from 1 and from 8 calling threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/page_call.h"
#include "command_harness.h"

using namespace brindlex;
using Clock = std::chrono::steady_clock;

namespace {

// One synchronous call: send, then wait for the reply on a condition variable.
double timed_call(const CommandEnv& env) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  CommandRequest request;
  request.command = "fs_get_wsl_info";
  request.payload = "{}";
  request.window_label = "main";
  request.reply = [&](CommandReply) {
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  };
  const auto start = Clock::now();
  handle_page_call(std::move(request), env);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void run(int threads, int calls_per_thread, const CommandEnv& env) {
  std::vector<std::vector<double>> latencies(threads);
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      latencies[t].reserve(calls_per_thread);
      for (int i = 0; i < calls_per_thread; ++i) latencies[t].push_back(timed_call(env));
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const auto pct = [&](double p) { return all[static_cast<size_t>(p * (all.size() - 1))]; };
  std::printf("%d caller thread(s): %.0f calls/s, p50 %.1f us, p99 %.1f us (%zu calls)\n", threads,
              all.size() / seconds, pct(0.50), pct(0.99), all.size());
}

}  // namespace

int main() {
  testing::CommandHarness harness;
  for (int i = 0; i < 1000; ++i) timed_call(harness.env);  // warm up the pool
  run(1, 50000, harness.env);
  run(8, 25000, harness.env);
}
