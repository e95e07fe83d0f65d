#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

// Dynamic objects, keys sorted (agent payloads, the posted body, diagnostics).
using Json = nlohmann::json;
// Fixed-shape records, keys in declaration order.
using OrderedJson = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 in a string (which callers should already have replaced)
// is written as U+FFFD rather than failing.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

// Appends the JSON text of a string (quoted, escaped) to out; text must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// JSON text of one string.
std::string json_string_text(std::string_view text);

// The deepest nesting of arrays and objects taken from outside: page calls, agent server
// events, update manifests. Parsing is iterative, but copying, writing and comparing a value,
// and the menu builder, recurse once per level; a bound keeps what the outside sends from
// reaching the end of a thread's stack. Real data nests a few dozen levels at most; 512 levels
// cost well under 1 MiB of stack even in a sanitizer build, against 8 MiB per thread.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether text nests arrays and objects deeper than max_depth. A scan, not a parse: for text
// that is not JSON the answer covers whatever part of it a parser would have built.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

enum class JsonParse {
  Ok,
  Invalid,  // not exactly one JSON value
  TooDeep,  // nested deeper than kMaxJsonDepth
};

// Parses text from outside into value (untouched unless Ok), refusing nesting deeper than
// kMaxJsonDepth before anything is built.
JsonParse parse_json_bounded(std::string_view text, Json& value);

// The error text for a refused nesting, for replies and events.
std::string json_too_deep_text();

// parse_json_bounded, for callers that treat both refusals alike: false (value untouched) when
// the text is not exactly one JSON value or nests too deep.
bool parse_json(std::string_view text, Json& value);

// A JSON number written as digits alone that fits in 64 bits.
inline bool is_unsigned_integer(const Json& value) { return value.is_number_unsigned(); }

}  // namespace brindlex
