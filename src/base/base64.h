#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace brindlex {

// Standard alphabet (RFC 4648), "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Strict decoding: standard alphabet, canonical padding, zero trailing bits. The first fault
// from the left decides the error text: "Invalid symbol {byte}, offset {index}.",
// "Invalid input length: {n}", "Invalid padding" or "Invalid last symbol {byte}, offset {index}.".
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace brindlex
