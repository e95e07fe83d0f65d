// What the permission check and the file scope cost per plugin call.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "fake_plugin_host.h"
#include "plugins/capability.h"

namespace {

using namespace brindlex;

void BM_CheckGrantedCall(benchmark::State& state) {
  const UiCapability capability = build_ui_capability();
  for (auto _ : state)
    benchmark::DoNotOptimize(check_plugin_access(capability, "plugin:window|start_dragging",
                                                 "brindlex-win-3-4f1c2a9e", PageOrigin::Shell));
}
BENCHMARK(BM_CheckGrantedCall);

void BM_CheckRefusedCall(benchmark::State& state) {
  const UiCapability capability = build_ui_capability();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        check_plugin_access(capability, "plugin:window|set_size", "main", PageOrigin::Shell));
}
BENCHMARK(BM_CheckRefusedCall);

void BM_FsScopeDeepPath(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / "capability-bench";
  const AppFolders folders = testing::test_app_folders(root);
  fs::create_directories(folders.log / "a" / "b" / "c");
  const CapabilityScope scope = build_ui_capability().global_scopes.at("fs");
  const fs::path path = folders.log / "a" / "b" / "c" / "today.log";
  for (auto _ : state) benchmark::DoNotOptimize(fs_scope_allows(scope, folders, path));
  fs::remove_all(root);
}
BENCHMARK(BM_FsScopeDeepPath);

void BM_BuildCapability(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_ui_capability());
}
BENCHMARK(BM_BuildCapability);

}  // namespace

BENCHMARK_MAIN();
