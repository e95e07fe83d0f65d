// Watching the generated vault of 100,000 files in 10,000 folders: the time to set up the
// recursive watch, the inotify watches it uses, and the events that a burst of 10,000 file
// writes produces through the vault watcher's throttle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_vault.h"
#include "command_harness.h"
#include "inotify_watches.h"
#include "platform/file_watcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using brindlex::testing::inotify_watches_in_use;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace brindlex;
  const std::string vault = bench::bench_vault();

  // Set-up of the recursive watch alone, median of 7.
  std::vector<double> setups;
  int watches = 0;
  for (int i = 0; i < 8; ++i) {
    auto watcher = create_inotify_watcher([](const FsNotification&) {});
    if (!watcher) {
      std::printf("no watcher: %s\n", watcher.error().c_str());
      return 1;
    }
    const auto start = Clock::now();
    const Status status = (*watcher)->watch(vault, WatchMode::Recursive);
    const double ms = ms_since(start);
    if (!status) {
      std::printf("watch failed: %s\n", status.error().c_str());
      return 1;
    }
    if (i > 0) setups.push_back(ms);  // the first run warms the caches
    watches = inotify_watches_in_use();
  }
  std::sort(setups.begin(), setups.end());

  // The command, then a burst of writes spread over the vault's folders.
  testing::CommandHarness harness;
  const auto command_start = Clock::now();
  const auto reply = harness.call("fs_watch_vault", Json{{"targetPath", vault}});
  const double command_ms = ms_since(command_start);
  if (reply.text != "true") {
    std::printf("fs_watch_vault: %s\n", reply.text.c_str());
    return 1;
  }
  constexpr int kWrites = 10000;
  const auto burst_start = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    const int top = i % bench::kTopFolders;
    const int sub = (i / bench::kTopFolders) % bench::kSubFolders;
    const fs::path file = fs::path(vault) / ("area-" + std::to_string(top)) /
                          ("topic-" + std::to_string(sub)) / "burst.md";
    std::ofstream(file) << "write " << i << "\n";
  }
  const double burst_ms = ms_since(burst_start);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t events = harness.app->count("fs:vault-changed");
  harness.call("fs_unwatch_vault", Json{{"targetPath", vault}});

  // Leave the vault as it was for the search benchmark.
  for (int top = 0; top < bench::kTopFolders; ++top)
    for (int sub = 0; sub < bench::kSubFolders; ++sub)
      fs::remove(fs::path(vault) / ("area-" + std::to_string(top)) /
                 ("topic-" + std::to_string(sub)) / "burst.md");

  std::printf("vault: %s (100,000 files, 10,000 folders)\n", vault.c_str());
  std::printf("recursive watch set-up, median of 7:   %8.1f ms (min %.1f, max %.1f)\n",
              setups[setups.size() / 2], setups.front(), setups.back());
  std::printf("inotify watches used:                  %8d\n", watches);
  std::printf("fs_watch_vault through the command:    %8.1f ms\n", command_ms);
  std::printf("burst of %d file writes took:       %8.1f ms\n", kWrites, burst_ms);
  std::printf("fs:vault-changed events emitted:       %8zu (one per 250 ms of burst: %.0f)\n",
              events, burst_ms / 250.0 + 1);
  return 0;
}
