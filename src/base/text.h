#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

// The first fault of a byte string read as UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;  // bytes of valid UTF-8 before the fault
  // Length of the ill-formed sequence (1 to 3, the maximal subpart); absent when the input
  // ends inside a sequence that could still be completed.
  std::optional<std::size_t> error_len;
};

// Nothing when the bytes are valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
std::string utf8_error_text(const Utf8Error& error);

bool is_valid_utf8(std::string_view bytes);

// Whether every byte is ASCII (below 0x80).
bool is_ascii(std::string_view bytes);

// Bytes to text: each maximal ill-formed subsequence becomes U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// Appends to_text_lossy(bytes) to out.
void append_text_lossy(std::string& out, std::string_view bytes);

// Decodes one code point at bytes[pos] of valid UTF-8 and advances pos; for an ill-formed
// sequence yields U+FFFD and advances past its maximal subpart.
char32_t next_code_point(std::string_view bytes, std::size_t& pos);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Unicode Uppercase property.
bool is_unicode_uppercase(char32_t code_point);

// Removes characters with the White_Space property from both ends.
std::string_view trim_unicode(std::string_view text);

// ASCII letters lower-cased, every other byte kept: for protocol names and keywords, which
// are ASCII by definition.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string ascii_lowercase(std::string_view text);

// Whether text equals lower (already lower-case) when ASCII letters are compared without case.
bool ascii_lower_equals(std::string_view text, std::string_view lower);

// One or more ASCII digits naming a port, 0 to 65535; nothing for anything else.
std::optional<std::uint16_t> parse_port_digits(std::string_view text);

// Full Unicode lowercase mapping (final sigma included), no locale tailoring.
std::string to_lower_unicode(std::string_view text);

// Lowercases one code point by its simple mapping (for single characters only).
std::string lower_code_point(char32_t code_point);

}  // namespace brindlex
