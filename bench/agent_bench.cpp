// Agent client figures: relay throughput of one run, 1,000 concurrent runs on the one loop
// thread, and the latency of an abort. Prints its figures; asserts nothing.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/bxagent.h"
#include "app/managed_states.h"
#include "base/json.h"
#include "base/runtime.h"
#include "shell/app_handle.h"
#include "shell/command.h"
#include "test_agent_server.h"

namespace {

using namespace std::chrono_literals;
using brindlex::Json;
using brindlex::testing::ReceivedRequest;
using brindlex::testing::ServerConnection;
using brindlex::testing::TestAgentServer;
using Clock = std::chrono::steady_clock;

// Counts events by name and keeps the time of every error event.
class CountingAppHandle : public brindlex::AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event == "bxagent-run-error") {
      std::lock_guard lock(mutex_);
      errors_[Json::parse(payload)["chat_id"].get<std::string>()] = Clock::now();
      changed_.notify_all();
    } else {
      bytes_ += payload.size();
      if (++events_ % 1024 == 0 || waiting_) {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
      }
    }
  }
  bool wait_events(std::uint64_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    return changed_.wait_for(lock, limit, [&] { return events_.load() >= n; });
  }
  Clock::time_point wait_error(const std::string& chat) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return errors_.count(chat) > 0; });
    return errors_.count(chat) ? errors_[chat] : Clock::time_point{};
  }
  std::uint64_t events() const { return events_.load(); }
  std::uint64_t bytes() const { return bytes_.load(); }

  std::vector<std::string> window_labels() override { return {}; }
  brindlex::Result<bool> is_focused(const std::string&) override { return false; }
  brindlex::Result<brindlex::PhysicalPosition> outer_position(const std::string&) override {
    return brindlex::fail("none");
  }
  brindlex::Status set_focus(const std::string&) override { return {}; }
  brindlex::Result<bool> set_title(const std::string&, const std::string&) override {
    return false;
  }
  brindlex::Status create_window(const brindlex::WindowSettings&) override { return {}; }
  std::optional<std::filesystem::path> app_data_dir() override { return std::nullopt; }
  brindlex::Status open_url(const std::string&) override { return {}; }

 private:
  std::atomic<std::uint64_t> events_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> errors_;
};

struct Client {
  brindlex::ManagedStates states;
  std::shared_ptr<CountingAppHandle> app = std::make_shared<CountingAppHandle>();

  std::string call(brindlex::CommandOutcome (*body)(brindlex::BxagentState&,
                                                    brindlex::CommandContext&,
                                                    brindlex::ArgReader&),
                   const char* name, const Json& args) {
    brindlex::CommandRequest request;
    request.command = name;
    request.payload = args.dump();
    brindlex::ArgReader reader(name, request);
    brindlex::CommandContext ctx{app, "main", brindlex::Runtime::shared(), nullptr};
    return body(states.bxagent, ctx, reader).text();
  }
  void run(const std::string& chat, const std::string& url) {
    call(brindlex::bxagent_run_request, "bxagent_run_request",
         Json{{"data",
               {{"chat_id", chat}, {"run_id", "r"}, {"url", url}, {"body", {{"q", "hi"}}}}}});
  }
  void abort(const std::string& chat) {
    call(brindlex::bxagent_abort_run, "bxagent_abort_run", Json{{"chatId", chat}});
  }
  std::size_t live() {
    auto& inflight = *states.bxagent.inflight_runs;
    std::lock_guard lock(inflight.mutex);
    return inflight.keys.size();
  }
  bool wait_idle(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (live() != 0) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

std::string status_field(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
  return "?";
}
long status_kb(const char* key) { return std::atol(status_field(key).c_str()); }
int thread_count() { return std::atoi(status_field("Threads:").c_str()); }

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void answer_post(const ReceivedRequest& r, ServerConnection& c) {
  c.respond(200, Json{{"run_id", Json::parse(r.body)["chat_id"]}}.dump());
}

const std::string kDelta =
    "data: " + Json{{"event", "message.delta"}, {"delta", "token "}, {"iteration", 1}}.dump() +
    "\n\n";

void relay_throughput() {
  constexpr std::uint64_t kEvents = 300000;
  // A run's usual mix: iterations of 40 message deltas, then a tool call and a boundary. A
  // message's deltas each carry the whole message so far, so long messages cost more.
  std::string stream;
  std::uint64_t events = 0;
  for (std::uint64_t iteration = 1; events < kEvents; ++iteration) {
    for (int i = 0; i < 40; ++i, ++events)
      stream +=
          "data: " +
          Json{{"event", "message.delta"}, {"delta", "token "}, {"iteration", iteration}}.dump() +
          "\n\n";
    stream += "data: " +
              Json{{"event", "tool.started"},
                   {"tool", "shell"},
                   {"preview", "ls -la"},
                   {"step_id", "s" + std::to_string(iteration)}}
                  .dump() +
              "\n\n";
    stream += "data: " +
              Json{{"event", "tool.completed"},
                   {"duration", 12},
                   {"result", "ok"},
                   {"step_id", "s" + std::to_string(iteration)}}
                  .dump() +
              "\n\n";
    stream += "data: " +
              Json{{"event", "iteration.boundary"}, {"iteration", iteration}, {"has_tools", true}}
                  .dump() +
              "\n\n";
    events += 3;
  }
  stream += "data: [DONE]\n\n";
  TestAgentServer server([&](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return answer_post(r, c);
    if (!c.begin_stream()) return;
    for (std::size_t i = 0; i < stream.size(); i += 64 * 1024)
      if (!c.send(std::string_view(stream).substr(i, 64 * 1024))) return;
    c.wait_for_peer_close();
  });
  Client client;
  const auto start = Clock::now();
  const double cpu0 = cpu_seconds();
  client.run("relay", server.url("/agent"));
  // Each tool.started after a message adds a local narration.
  client.app->wait_events(events + events / 43, 120s);
  client.wait_idle(10s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "relay: %llu server events, %llu page events (%.1f MB of page payload) in %.3f s: %.0f "
      "server events/s, CPU %.3f s\n",
      static_cast<unsigned long long>(events),
      static_cast<unsigned long long>(client.app->events()), client.app->bytes() / 1e6, seconds,
      events / seconds, cpu_seconds() - cpu0);
}

// The server runs in a child process so that its 1,000 threads and their memory stay out of
// the figures.
void scale(int argc, char** argv) {
  constexpr int kRuns = 1000;
  constexpr int kEventsPerRun = 100;
  constexpr auto kGap = 100ms;  // each run: 100 events over 10 s
  constexpr auto kQuiet = 3s;   // after the streams open, before the first event
  int ready[2];
  if (pipe(ready) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    TestAgentServer server([&](const ReceivedRequest& r, ServerConnection& c) {
      if (r.method == "POST") return answer_post(r, c);
      if (!c.begin_stream()) return;
      if (!c.pause(kQuiet)) return;  // every stream open and silent
      for (int i = 0; i < kEventsPerRun; ++i)
        if (!c.pause(kGap) || !c.send(kDelta)) return;
      c.send("data: [DONE]\n\n");
      c.wait_for_peer_close(5s);
    });
    const std::uint16_t port = server.port();
    [[maybe_unused]] auto w = write(ready[1], &port, sizeof port);
    for (;;) pause();  // until the parent kills it
  }
  close(ready[1]);
  std::uint16_t port = 0;
  if (read(ready[0], &port, sizeof port) != sizeof port) return;
  (void)argc;
  (void)argv;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/agent";

  Client client;
  const long rss_before = status_kb("VmRSS:");
  const int threads_before = thread_count();
  const double cpu0 = cpu_seconds();
  const auto start = Clock::now();
  for (int i = 0; i < kRuns; ++i) client.run("chat" + std::to_string(i), url);
  // CPU time while all runs wait on silent streams: no spinning means next to none.
  std::this_thread::sleep_for(1s);
  const double quiet0 = cpu_seconds();
  std::this_thread::sleep_for(1500ms);
  const double quiet_cpu = cpu_seconds() - quiet0;
  int peak_threads = 0;
  long peak_rss = 0;
  while (client.live() != 0 && Clock::now() - start < 60s) {
    peak_threads = std::max(peak_threads, thread_count());
    peak_rss = std::max(peak_rss, status_kb("VmRSS:"));
    std::this_thread::sleep_for(100ms);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu0;
  std::printf(
      "scale: %d runs x %d events, %llu page events in %.2f s wall; CPU %.3f s in all "
      "(%.1f%% of one core), %.4f s over 1.5 s of silent streams; threads %d before, %d at most "
      "while streaming; RSS %ld KiB before, "
      "%ld KiB at most (%.1f KiB per run); VmHWM %ld KiB\n",
      kRuns, kEventsPerRun, static_cast<unsigned long long>(client.app->events()), seconds, cpu,
      100.0 * cpu / seconds, quiet_cpu, threads_before, peak_threads, rss_before, peak_rss,
      static_cast<double>(peak_rss - rss_before) / kRuns, status_kb("VmHWM:"));
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

void abort_latency() {
  constexpr int kAborts = 300;
  TestAgentServer server([&](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return answer_post(r, c);
    if (!c.begin_stream() || !c.send(kDelta)) return;
    c.wait_for_peer_close();
  });
  Client client;
  std::vector<double> micros;
  for (int i = 0; i < kAborts; ++i) {
    const std::string chat = "a" + std::to_string(i);
    client.run(chat, server.url("/agent"));
    client.app->wait_events(static_cast<std::uint64_t>(i) + 1, 10s);
    const auto t0 = Clock::now();
    client.abort(chat);
    const auto t1 = client.app->wait_error(chat);
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf(
      "abort latency (%d aborts, bxagent_abort_run to \"Run aborted by user\"): p50 %.0f us, "
      "p99 %.0f us, max %.0f us\n",
      kAborts, micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
  client.wait_idle(10s);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  // The scale run forks its server first, while this process has a single thread.
  if (only.empty() || only == "scale") scale(argc, argv);
  if (only.empty() || only == "relay") relay_throughput();
  if (only.empty() || only == "abort") abort_latency();
  return 0;
}
