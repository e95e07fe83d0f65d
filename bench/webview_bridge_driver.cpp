// Figures of the page bridge in the real web view (run under Xvfb):
//   page to native and back: 2,000 sequential invoke calls of a trivial command, timed on the
//   native side between consecutive arrivals (median, p99), and calls per second with 64 in
//   flight, and 10,000 issued at once (until the last is answered); native to page: events per
//   second to one window and to three; start-up from exec to the first page load, and the memory of
//   the process tree with one window.
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/managed_states.h"
#include "app/page_call.h"
#include "base/json.h"
#include "base/runtime.h"
#include "gtk/gtk_shell.h"

namespace {

using brindlex::Json;
using Clock = std::chrono::steady_clock;

constexpr int kSequentialCalls = 2000;
constexpr int kParallelCalls = 20000;
constexpr int kInFlight = 64;
constexpr int kEvents = 100000;
constexpr int kBurstCalls = 10000;

const char kPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title></head><body><h1>bridge bench</h1>
<script>
const query = new URLSearchParams(location.search);
const role = query.get('role');
const events = Number(query.get('events'));
const count = {};
const waitFor = (name) => new Promise((resolve) => {
  count[name] = 0;
  window.brindlex.listen(name, () => { if (++count[name] === events) resolve(); });
});
const once = (name) => new Promise((resolve) => {
  window.brindlex.listen(name, () => resolve());
});
(async () => {
  const three = waitFor('bench:ev3');
  if (role === 'listener') {
    await window.brindlex.invoke('bench:listener-ready');
    await three;
    await window.brindlex.invoke('bench:events-done', {round: 3});
    return;
  }
  const go = once('bench:go');
  const one = waitFor('bench:ev1');
  window.addEventListener('load', () => window.brindlex.invoke('bench:loaded'));
  await go;
  await window.brindlex.invoke('bench:rtt-begin');
  for (let i = 0; i < )html"
                     "2000"
                     R"html(; i++) await window.brindlex.invoke('fs_get_wsl_info');
  await window.brindlex.invoke('bench:rtt-end');
  const total = )html"
                     "20000"
                     R"html(, inFlight = 64;
  let sent = 0;
  const started = performance.now();
  const lane = async () => {
    while (sent < total) { sent++; await window.brindlex.invoke('fs_get_wsl_info'); }
  };
  await Promise.all(Array.from({length: inFlight}, lane));
  await window.brindlex.invoke('bench:parallel', {ms: performance.now() - started});
  for (let round = 0; round < )html"
                     "3"
                     R"html(; ++round) {
    const burst = )html"
                     "10000"
                     R"html(;
    const at = performance.now();
    await Promise.all(Array.from({length: burst}, () => window.brindlex.invoke('fs_get_wsl_info')));
    await window.brindlex.invoke('bench:burst', {ms: performance.now() - at});
  }
  await window.brindlex.invoke('bench:events-ready');
  await one;
  await window.brindlex.invoke('bench:events-done', {round: 1});
  await three;
  await window.brindlex.invoke('bench:events-done', {round: 3});
})();
</script></body></html>
)html";

double boot_seconds_now() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// When this process was exec'd, in seconds since boot (clock-tick resolution).
double process_start_boot_seconds() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: starttime
  return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<int> process_tree(int root) {
  std::vector<std::pair<int, int>> parents;  // pid, ppid
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), {});
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      int ppid = 0;
      fields >> state >> ppid;
      parents.emplace_back(pid, ppid);
    }
    closedir(proc);
  }
  std::vector<int> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

long rollup_kib(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  return 0;
}

struct State {
  std::mutex mutex;
  bool rtt_on = false;
  std::vector<Clock::time_point> arrivals;
  double parallel_ms = 0;
  Clock::time_point events_start;
  int dones = 0;
  int listeners_ready = 0;
  std::vector<std::string> lines;
};

}  // namespace

int main() {
  using namespace brindlex;
  const double exec_time = process_start_boot_seconds();

  GtkWebViewShell shell;
  ManagedStates states;
  std::shared_ptr<AppHandle> app = shell.handle();
  CommandEnv env{&Runtime::shared(), &states, app};
  auto state = std::make_shared<State>();

  auto report = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };

  auto emit_round = [app, state](const char* name) {
    std::thread([app, state, name] {
      {
        std::lock_guard lock(state->mutex);
        state->dones = 0;
        state->events_start = Clock::now();
      }
      for (int i = 0; i < kEvents; ++i)
        app->emit(name, "{\"i\":" + std::to_string(i) + ",\"data\":\"0123456789abcdef\"}");
    }).detach();
  };

  auto open_listeners = [app] {
    for (const char* label : {"b", "c"}) {
      WindowSettings settings;
      settings.label = label;
      settings.url = "bench.html?role=listener&events=" + std::to_string(kEvents);
      (void)app->create_window(settings);
    }
  };

  WebViewShellSetup setup;
  setup.application_id = "com.brindlex.bench.p" + std::to_string(getpid());
  setup.product_name = "Brindlex bench";
  setup.serve_page = [](std::string_view path) -> Result<ServedAsset> {
    if (path != "/bench.html") return fail("asset not found: " + std::string(path));
    return ServedAsset{"/bench.html", kPage, "text/html", std::nullopt};
  };
  setup.page_call = [=](CommandRequest request) {
    const std::string& name = request.command;
    if (!name.starts_with("bench:")) {
      {
        std::lock_guard lock(state->mutex);
        if (state->rtt_on) state->arrivals.push_back(Clock::now());
      }
      handle_page_call(std::move(request), env);
      return;
    }
    Json body;
    parse_json(request.payload, body);
    request.reply(CommandReply::success("null"));
    if (name == "bench:loaded") {
      const double startup = boot_seconds_now() - exec_time;
      char line[160];
      std::snprintf(line, sizeof line, "start-up, exec to first page load: %.0f ms",
                    startup * 1000);
      report(line);
      std::thread([app, report] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long pss = 0, rss = 0;
        const std::vector<int> tree = process_tree(getpid());
        for (int pid : tree) {
          pss += rollup_kib(pid, "Pss");
          rss += rollup_kib(pid, "Rss");
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        char text[240];
        std::snprintf(text, sizeof text,
                      "memory, one window: PSS %.1f MB over %zu processes (RSS sum %.1f MB); "
                      "UI process peak RSS %.1f MB",
                      static_cast<double>(pss) / 1024, tree.size(), static_cast<double>(rss) / 1024,
                      static_cast<double>(usage.ru_maxrss) / 1024);
        report(text);
        app->emit("bench:go", "null");
      }).detach();
    } else if (name == "bench:rtt-begin") {
      std::lock_guard lock(state->mutex);
      state->rtt_on = true;
      state->arrivals.clear();
      state->arrivals.push_back(Clock::now());
    } else if (name == "bench:rtt-end") {
      std::vector<double> gaps;
      {
        std::lock_guard lock(state->mutex);
        state->rtt_on = false;
        state->arrivals.push_back(Clock::now());
        for (std::size_t i = 1; i < state->arrivals.size(); ++i)
          gaps.push_back(
              std::chrono::duration<double, std::micro>(state->arrivals[i] - state->arrivals[i - 1])
                  .count());
      }
      std::sort(gaps.begin(), gaps.end());
      char line[200];
      std::snprintf(line, sizeof line,
                    "round trip, %d sequential invoke calls: median %.0f us, p99 %.0f us",
                    kSequentialCalls, gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100]);
      report(line);
    } else if (name == "bench:parallel") {
      const double ms = body.value("ms", 0.0);
      char line[160];
      std::snprintf(line, sizeof line, "%d calls with %d in flight: %.0f calls/s", kParallelCalls,
                    kInFlight, kParallelCalls / (ms / 1000));
      report(line);
    } else if (name == "bench:burst") {
      const double ms = body.value("ms", 0.0);
      char line[160];
      std::snprintf(line, sizeof line, "%d calls issued at once: all answered in %.0f ms",
                    kBurstCalls, ms);
      report(line);
    } else if (name == "bench:events-ready") {
      emit_round("bench:ev1");
    } else if (name == "bench:listener-ready") {
      std::lock_guard lock(state->mutex);
      if (++state->listeners_ready == 2) emit_round("bench:ev3");
    } else if (name == "bench:events-done") {
      const int round = body.value("round", 0);
      std::lock_guard lock(state->mutex);
      if (++state->dones < round) return;
      const double s = std::chrono::duration<double>(Clock::now() - state->events_start).count();
      char line[160];
      std::snprintf(line, sizeof line, "events to %d window%s: %d in %.0f ms, %.0f events/s", round,
                    round == 1 ? "" : "s", kEvents, s * 1000, kEvents / s);
      report(line);
      if (round == 1) {
        open_listeners();
      } else {
        std::_Exit(0);
      }
    }
  };

  if (Status built = shell.build(std::move(setup)); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    std::fprintf(stderr, "timed out\n");
    std::_Exit(1);
  }).detach();
  return shell.run(
      [app] {
        WindowSettings settings;
        settings.label = "a";
        settings.url = "bench.html?role=driver&events=" + std::to_string(kEvents);
        settings.width = 1400;
        settings.height = 900;
        (void)app->create_window(settings);
      },
      nullptr);
}
