// The event-stream parser, fed the same bytes whole, split at every point and one byte at a
// time: every way must give the same events and the same outcome. The first byte picks the
// bound (16 to 512 bytes); a line longer than the bound must fail the stream, and every
// event's data must be valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sse.h"
#include "base/text.h"

namespace {

using namespace brindlex;

struct Outcome {
  std::vector<std::string> events;
  std::optional<std::string> error;
  bool operator==(const Outcome&) const = default;
};

Outcome parse(std::string_view input, std::size_t bound, const std::vector<std::size_t>& cuts) {
  SseParser parser(bound);
  Outcome out;
  auto collect = [&](SseEvent& e) {
    if (!is_valid_utf8(e.data) || !is_valid_utf8(e.type) || !is_valid_utf8(e.id)) {
      std::fprintf(stderr, "an event that is not UTF-8\n");
      std::abort();
    }
    out.events.push_back(e.type + '\x01' + e.data + '\x01' + e.id + '\x01' +
                         (e.retry ? std::to_string(*e.retry) : "-"));
  };
  std::size_t at = 0;
  for (std::size_t i = 0; i <= cuts.size() && !out.error; ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : input.size();
    const Status fed = parser.feed(input.substr(at, end - at), collect);
    if (!fed) out.error = fed.error();
    at = end;
  }
  return out;
}

// The longest run of bytes between line ends, after a byte order mark at the start.
std::size_t longest_line(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  std::size_t longest = 0, run = 0;
  for (const char c : input) {
    run = c == '\r' || c == '\n' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

[[noreturn]] void differs(const char* how) {
  std::fprintf(stderr, "the parser answers differently %s\n", how);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t bound = std::size_t{16} << (data[0] % 6);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = parse(input, bound, {});
  if (longest_line(input) > bound && !whole.error) differs("for a line beyond the bound");

  const std::size_t step = input.size() <= 2048 ? 1 : input.size() / 512;
  for (std::size_t cut = 0; cut <= input.size(); cut += step)
    if (parse(input, bound, {cut}) != whole) differs("when the stream is cut once");
  if (input.size() <= 4096) {
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < input.size(); ++i) every.push_back(i);
    if (parse(input, bound, every) != whole) differs("one byte at a time");
  }
  return 0;
}
