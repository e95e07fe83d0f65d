// Terminal output figures: relay throughput against a bare reader on the same program,
// key-to-echo latency, and events per MB of a steady stream.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "command_harness.h"
#include "platform/pty.h"
#include "workspace/terminal_output.h"

namespace brindlex {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kTotalBytes = 200u * 1000u * 1000u;

// Counts what reaches the page.
class CountingAppHandle : public testing::FakeAppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event == "terminal:data") {
      events.fetch_add(1);
      bytes.fetch_add(payload.size());
      return;
    }
    std::lock_guard lock(mutex_);
    exited_ = true;
    done_.notify_all();
  }
  void wait_exit() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return exited_; });
  }
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool exited_ = false;
};

struct Started {
  PtyPair pair;
  std::unique_ptr<PtyChild> child;
};

Started start_cat(const std::string& file) {
  Started started{make_native_pty_system()->open(PtySize{}).value(), nullptr};
  PtyCommand command = PtyCommand::with_process_environment("/bin/cat");
  command.args = {file};
  command.cwd = "/";
  started.child = started.pair.secondary->spawn(command).value();
  started.pair.secondary.reset();
  return started;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double bare_reader(const std::string& file, std::size_t& got) {
  Started s = start_cat(file);
  auto reader = s.pair.master->clone_reader().value();
  std::vector<char> buffer(READ_CHUNK_SIZE);
  got = 0;
  const auto start = Clock::now();
  for (;;) {
    Result<std::size_t> n = reader->read(buffer.data(), buffer.size());
    if (!n || *n == 0) break;
    got += *n;
  }
  const double elapsed = seconds_since(start);
  (void)s.child->wait();
  return elapsed;
}

double relay(const std::string& file, CountingAppHandle& app) {
  Started s = start_cat(file);
  auto reader = s.pair.master->clone_reader().value();
  auto handle = std::shared_ptr<AppHandle>(&app, [](AppHandle*) {});
  const auto start = Clock::now();
  std::thread output(pump_terminal_output, handle, std::string("session-0"), std::move(reader),
                     std::make_shared<TerminalSessions>());
  app.wait_exit();
  const double elapsed = seconds_since(start);
  output.join();
  (void)s.child->wait();
  return elapsed;
}

void latency() {
  ::setenv("SHELL", "/bin/sh", 1);
  testing::CommandHarness harness;
  const CommandReply created = harness.call("terminal_create_session");
  const std::string id = Json::parse(created.text).get<std::string>();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> samples;
  for (int i = 0; i < 300; ++i) {
    const std::size_t before = harness.app->count("terminal:data");
    const auto start = Clock::now();
    harness.call("terminal_send_input", Json{{"sessionId", id}, {"data", "a"}});
    harness.app->wait_for_count("terminal:data", before + 1);
    samples.push_back(seconds_since(start) * 1000.0);
    if (i % 50 == 49)
      harness.call("terminal_send_input", Json{{"sessionId", id}, {"data", "\x15"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::sort(samples.begin(), samples.end());
  std::printf("send_input -> echo latency: p50 %.2f ms, p99 %.2f ms (%zu keys)\n",
              samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.size());
  kill_all_sessions(harness.states->terminal);
}

}  // namespace
}  // namespace brindlex

int main() {
  using namespace brindlex;
  const std::string file =
      (std::filesystem::temp_directory_path() / "terminal-bench-200mb.txt").string();
  {
    std::ofstream out(file, std::ios::binary);
    std::string line(1023, 'x');
    line += '\n';
    for (std::size_t written = 0; written < kTotalBytes; written += line.size()) out << line;
  }
  std::size_t bare_bytes = 0;
  const double bare = bare_reader(file, bare_bytes);
  CountingAppHandle app;
  const double relayed = relay(file, app);
  const double bare_rate = bare_bytes / bare / 1e6;
  const double relay_rate = bare_bytes / relayed / 1e6;
  std::printf("bare reader: %.1f MB/s (%zu bytes in %.2f s)\n", bare_rate, bare_bytes, bare);
  std::printf("relay to terminal:data: %.1f MB/s (%.2f s), ratio %.2f\n", relay_rate, relayed,
              relay_rate / bare_rate);
  std::printf("events per MB: %.1f (%zu events, %zu payload bytes)\n",
              app.events.load() / (bare_bytes / 1e6), app.events.load(), app.bytes.load());
  std::filesystem::remove(file);
  latency();
  return 0;
}
