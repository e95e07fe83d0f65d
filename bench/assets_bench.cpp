// Per-request cost of the page scheme: lookup plus decompression of a 2 KB, a 200 KB and a
// 9 MB file, and serving the main page with its policy of 317 script hashes. The table is
// packed at build time from the folder that bench/make_frontend.sh writes.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <string>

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

// The decoder alone, into a buffer that stays mapped: the difference to the figures above is
// what a fresh buffer per request costs (allocation and first touch of its pages).
void decode_into_warm_buffer(benchmark::State& state, const char* path) {
  const brindlex::AssetTable& table = brindlex::bench_asset_table();
  const auto entry = std::find_if(table.entries.begin(), table.entries.end(),
                                  [&](const brindlex::AssetEntry& e) { return e.path == path; });
  if (entry == table.entries.end()) {
    state.SkipWithError("missing asset");
    return;
  }
  std::string out(entry->size, '\0');
  for (auto _ : state) {
    std::size_t size = out.size();
    BrotliDecoderDecompress(entry->body.size(), entry->body.data(), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->size));
}

BENCHMARK_CAPTURE(decode_into_warm_buffer, script_2KB, "/small.js");
BENCHMARK_CAPTURE(decode_into_warm_buffer, script_200KB, "/medium.js");
BENCHMARK_CAPTURE(decode_into_warm_buffer, picture_9MB, "/large.png")
    ->Unit(benchmark::kMillisecond);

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
