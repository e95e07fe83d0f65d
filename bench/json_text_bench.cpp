// What writing text as a JSON string costs: a flush of terminal output (32 KiB of lines with
// the odd escape) and a text that needs an escape every few bytes.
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

}  // namespace

BENCHMARK_MAIN();
