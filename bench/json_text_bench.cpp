// What writing text as a JSON string costs: a flush of terminal output (32 KiB of lines with
// the odd escape) and a text that needs an escape every few bytes; and what the nesting bound
// adds to reading a page's arguments.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"

namespace {

std::string terminal_text() {
  std::string text;
  while (text.size() < 32768)
    text += "drwxr-xr-x  4 user user  4096 Dec 15 10:57 \"notes\" \xE2\x80\x94 build-" +
            std::to_string(text.size()) + "\r\n";
  return text;
}

std::string dense_escapes() {
  std::string text;
  while (text.size() < 32768) text += "a\tb\"c\\d\n";
  return text;
}

void BM_JsonString(benchmark::State& state, std::string (*make)()) {
  const std::string text = make();
  std::string out;
  for (auto _ : state) {
    out.clear();
    brindlex::append_json_string(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_JsonString, TerminalFlush, terminal_text);
BENCHMARK_CAPTURE(BM_JsonString, DenseEscapes, dense_escapes);

// What the nesting bound costs a page payload: the scan alone, and the bounded parse beside
// the plain one, over 32 KiB of ordinary arguments.
std::string page_payload() {
  std::string text = "{\"items\":[";
  for (int i = 0; text.size() < 32768; ++i)
    text += (i ? "," : "") + std::string(R"({"id":"item-)") + std::to_string(i) +
            R"(","text":"Entry [1] {a}","enabled":true,"items":[[12,"Submenu"]]})";
  return text + "]}";
}

void BM_NestingScan(benchmark::State& state) {
  const std::string text = page_payload();
  for (auto _ : state) benchmark::DoNotOptimize(brindlex::json_nesting_exceeds(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NestingScan);

void BM_ParsePayload(benchmark::State& state) {
  const std::string text = page_payload();
  const bool bounded = state.range(0) != 0;
  for (auto _ : state) {
    brindlex::Json value;
    if (bounded)
      benchmark::DoNotOptimize(brindlex::parse_json_bounded(text, value));
    else
      value = brindlex::Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePayload)->ArgName("bounded")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
