#pragma once

#include <nlohmann/json.hpp>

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

// Parses text into value; false (value untouched) when it is not exactly one JSON value.
bool parse_json(std::string_view text, Json& value);

// The first key that occurs twice in one object of the text, looking at the top-level object
// when member is empty and otherwise at the object under the top-level key member. Nothing
// when there is none or the text does not parse.
std::optional<std::string> find_duplicate_key(std::string_view text, std::string_view member = {});

// A JSON number written as digits alone that fits in 64 bits.
inline bool is_unsigned_integer(const Json& value) { return value.is_number_unsigned(); }

}  // namespace brindlex
