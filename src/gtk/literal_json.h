#pragma once

#include <cstddef>
#include <string_view>

namespace brindlex {

// Whether text is one JSON value (RFC 8259) that evaluates, as script source, to what
// JSON.parse makes of it: no "__proto__" member name, no member name with an escape (which
// could spell one), nesting no deeper than max_depth.
bool is_literal_json(std::string_view text, std::size_t max_depth = 256);

}  // namespace brindlex
