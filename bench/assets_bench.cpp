// Per-request cost of the page scheme: lookup plus decompression of a 2 KB, a 200 KB and a
// 9 MB file, and serving the main page with its policy of 317 script hashes. The table is
// packed at build time from the folder that bench/make_frontend.sh writes.
#include <benchmark/benchmark.h>

#include "app/app_config.h"
#include "app/assets.h"

namespace brindlex {
const AssetTable& bench_asset_table();
}

namespace {

void lookup_and_decompress(benchmark::State& state, const char* path) {
  const brindlex::AssetTable& table = brindlex::bench_asset_table();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = brindlex::get_asset(table, path);
    if (!body) {
      state.SkipWithError("missing asset");
      return;
    }
    bytes = body->size();
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK_CAPTURE(lookup_and_decompress, script_2KB, "/small.js");
BENCHMARK_CAPTURE(lookup_and_decompress, script_200KB, "/medium.js");
BENCHMARK_CAPTURE(lookup_and_decompress, picture_9MB, "/large.png")->Unit(benchmark::kMillisecond);

void lookup_miss(benchmark::State& state) {
  const brindlex::AssetTable& table = brindlex::bench_asset_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(brindlex::get_asset(table, "/assets/chunk-99999999.js"));
  }
}
BENCHMARK(lookup_miss);

void serve_main_page(benchmark::State& state) {
  const brindlex::AssetTable& table = brindlex::bench_asset_table();
  const brindlex::GeneratedContext context = brindlex::build_generated_context(table);
  for (auto _ : state) {
    auto served = brindlex::serve_asset_request(table, context.config.content_security_policy, "/");
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(serve_main_page);

void serve_route_fallback(benchmark::State& state) {
  const brindlex::AssetTable& table = brindlex::bench_asset_table();
  const brindlex::GeneratedContext context = brindlex::build_generated_context(table);
  for (auto _ : state) {
    auto served = brindlex::serve_asset_request(table, context.config.content_security_policy,
                                                "/settings/profile");
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(serve_route_fallback);

}  // namespace

BENCHMARK_MAIN();
