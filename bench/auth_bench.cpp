// The credential and gateway commands against a real GNOME Keyring on a private session bus,
// through the whole page-call path and through the store alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/auth.h"
#include "command_harness.h"
#include "secret_service_session.h"
#include "temp_home.h"

namespace {

namespace fs = std::filesystem;
using brindlex::testing::CommandHarness;
using brindlex::testing::SecretServiceSession;
using brindlex::testing::TempHome;

struct Fixture {
  Fixture() {
    ready = SecretServiceSession::shared().start_keyring();
    harness.app->set_app_data_dir(app_dir);
    harness.call("auth_set_tokens",
                 std::string(R"({"accessToken":"bench-access","refreshToken":"bench-refresh"})"));
    harness.call("gateway_set_port", std::string(R"({"port":8123})"));
  }
  ~Fixture() { SecretServiceSession::shared().stop_keyring(); }
  TempHome user;
  const fs::path& home = user.home();
  const fs::path& app_dir = user.app_data();
  bool ready = false;
  CommandHarness harness;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void set_home_file(bool present) {
  const fs::path file = fixture().home / ".brindlex" / "agent_gateway.json";
  if (present) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"port":9000})";
  } else {
    fs::remove(file);
  }
}

void BM_GatewayGetPortCommand(benchmark::State& state) {
  set_home_file(state.range(0) != 0);
  for (auto _ : state) {
    auto reply = fixture().harness.call("gateway_get_port");
    benchmark::DoNotOptimize(reply);
  }
  state.SetLabel(state.range(0) ? "home file" : "port file");
}
BENCHMARK(BM_GatewayGetPortCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GatewayGetPortStore(benchmark::State& state) {
  set_home_file(false);
  brindlex::CredentialStore store(*fixture().harness.states->credentials.keychain(),
                                  fixture().app_dir);
  for (auto _ : state) benchmark::DoNotOptimize(store.gateway_port());
}
BENCHMARK(BM_GatewayGetPortStore)->Unit(benchmark::kMicrosecond);

void BM_AuthGetTokensCommand(benchmark::State& state) {
  if (!fixture().ready) {
    state.SkipWithError("no secret service");
    return;
  }
  for (auto _ : state) {
    auto reply = fixture().harness.call("auth_get_tokens");
    if (!reply.ok || reply.text == "null") state.SkipWithError("tokens not found");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_AuthGetTokensCommand)->Unit(benchmark::kMicrosecond);

void BM_AuthGetTokensStore(benchmark::State& state) {
  if (!fixture().ready) {
    state.SkipWithError("no secret service");
    return;
  }
  brindlex::CredentialStore store(*fixture().harness.states->credentials.keychain(),
                                  fixture().app_dir);
  for (auto _ : state) benchmark::DoNotOptimize(store.load_auth_tokens());
}
BENCHMARK(BM_AuthGetTokensStore)->Unit(benchmark::kMicrosecond);

// A store whose keychain has no service behind it: the cost of falling back to the files.
void BM_AuthGetTokensNoService(benchmark::State& state) {
  SecretServiceSession::shared().stop_keyring();
  brindlex::CredentialStore store(*fixture().harness.states->credentials.keychain(),
                                  fixture().app_dir);
  for (auto _ : state) benchmark::DoNotOptimize(store.load_auth_tokens());
  fixture().ready = SecretServiceSession::shared().start_keyring();
}
BENCHMARK(BM_AuthGetTokensNoService)->Unit(benchmark::kMicrosecond);

// RssAnon of this process in KiB, from /proc/self/status.
long rss_anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("RssAnon:")) return std::atol(line.c_str() + 8);
  return -1;
}

// Memory over many keychain calls: N rounds of auth_set_tokens and auth_get_tokens through
// the commands, RssAnon printed every tenth of the way. What a call leaves behind shows as a
// steady climb (1.3 KB a call was seen once); a flat line after the first rounds is the goal.
void BM_KeychainCyclesRssAnon(benchmark::State& state) {
  if (!fixture().ready) {
    state.SkipWithError("no secret service");
    return;
  }
  const auto cycles = static_cast<int>(state.range(0));
  const std::string tokens = R"({"accessToken":"loop-access","refreshToken":"loop-refresh"})";
  for (auto _ : state) {
    // A warm-up: libsecret, GDBus and the allocator settle in the first calls.
    for (int i = 0; i < 200; ++i) fixture().harness.call("auth_set_tokens", tokens);
    const long start = rss_anon_kib();
    std::printf("%8s %12s\n", "cycles", "RssAnon KiB");
    std::printf("%8d %12ld\n", 0, start);
    int failed = 0;
    for (int i = 1; i <= cycles; ++i) {
      if (!fixture().harness.call("auth_set_tokens", tokens).ok) ++failed;
      const auto reply = fixture().harness.call("auth_get_tokens");
      if (!reply.ok || reply.text == "null") ++failed;
      if (i % (cycles / 10) == 0) std::printf("%8d %12ld\n", i, rss_anon_kib());
    }
    const long end = rss_anon_kib();
    std::printf("growth: %ld KiB over %d cycles (%.1f bytes a call), %d failed calls\n",
                end - start, cycles, 1024.0 * static_cast<double>(end - start) / (2.0 * cycles),
                failed);
    state.counters["rss_anon_growth_kib"] = static_cast<double>(end - start);
    state.counters["failed_calls"] = failed;
  }
}
BENCHMARK(BM_KeychainCyclesRssAnon)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
