// The credential and gateway commands against a real GNOME Keyring on a private session bus,
// through the whole page-call path and through the store alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  brindlex::CredentialStore store(brindlex::system_keychain(), fixture().app_dir);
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
  brindlex::CredentialStore store(brindlex::system_keychain(), fixture().app_dir);
  for (auto _ : state) benchmark::DoNotOptimize(store.load_auth_tokens());
}
BENCHMARK(BM_AuthGetTokensStore)->Unit(benchmark::kMicrosecond);

// A store whose keychain has no service behind it: the cost of falling back to the files.
void BM_AuthGetTokensNoService(benchmark::State& state) {
  SecretServiceSession::shared().stop_keyring();
  brindlex::CredentialStore store(brindlex::system_keychain(), fixture().app_dir);
  for (auto _ : state) benchmark::DoNotOptimize(store.load_auth_tokens());
  fixture().ready = SecretServiceSession::shared().start_keyring();
}
BENCHMARK(BM_AuthGetTokensNoService)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
