// installer_check_command of `true`: the cost of the login shell and its preparation script.
#include <benchmark/benchmark.h>

#include "command_harness.h"
#include "temp_home.h"
#include "workspace/installer.h"

namespace {

using namespace brindlex;

void BM_CheckCommandTrue(benchmark::State& state) {
  // A home of its own: the run creates its workspace folder there.
  testing::TempHome home;
  testing::CommandHarness harness;
  for (auto _ : state) {
    const CommandReply reply = harness.call("installer_check_command", Json{{"command", "true"}});
    if (!reply.ok || reply.text.find("\"success\":true") == std::string::npos) {
      state.SkipWithError(reply.text.c_str());
      break;
    }
  }
}
BENCHMARK(BM_CheckCommandTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The bare spawn for comparison: bash -c true, no login, no script.
void BM_BareBashTrue(benchmark::State& state) {
  for (auto _ : state) {
    const Result<SubprocessOutput> run = run_subprocess({"/bin/bash", {"-c", "true"}});
    benchmark::DoNotOptimize(run.ok());
  }
}
BENCHMARK(BM_BareBashTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
