#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace brindlex {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct SequenceScan {
  std::size_t length = 0;  // bytes of a well-formed sequence, or of the maximal subpart
  bool well_formed = false;
  bool truncated = false;  // the input ended inside a sequence that could still be completed
};

// One step of the well-formedness table of the Unicode Standard (Table 3-7).
SequenceScan scan_sequence(const unsigned char* p, std::size_t available) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, true, false};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2, hi = 0x9F;
  } else if (lead == 0xF0) {
    need = 3, lo = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return {1, false, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= available) return {i, false, true};
    const unsigned char c = p[i];
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) return {i, false, false};
  }
  return {need + 1, true, false};
}

bool is_ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    __builtin_memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

}  // namespace

bool is_ascii(std::string_view bytes) {
  return is_ascii_run(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      // Skip ASCII eight bytes at a time.
      while (i + 8 <= n) {
        std::uint64_t word;
        __builtin_memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
      }
      while (i < n && p[i] < 0x80) ++i;
      if (i >= n) break;
    }
    const SequenceScan scan = scan_sequence(p + i, n - i);
    if (scan.well_formed) {
      i += scan.length;
      continue;
    }
    Utf8Error error;
    error.valid_up_to = i;
    if (!scan.truncated) error.error_len = scan.length;
    return error;
  }
  return std::nullopt;
}

std::string utf8_error_text(const Utf8Error& error) {
  if (error.error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error.error_len) + " bytes from index " +
           std::to_string(error.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
}

bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes).has_value(); }

void append_text_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (is_ascii_run(p, bytes.size())) {
    out.append(bytes);
    return;
  }
  while (!bytes.empty()) {
    const auto error = find_utf8_error(bytes);
    if (!error) {
      out.append(bytes);
      return;
    }
    out.append(bytes.substr(0, error->valid_up_to));
    append_utf8(out, kReplacement);
    if (!error->error_len) return;  // the rest is one truncated sequence
    bytes.remove_prefix(error->valid_up_to + *error->error_len);
  }
}

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_text_lossy(out, bytes);
  return out;
}

char32_t next_code_point(std::string_view bytes, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
  const SequenceScan scan = scan_sequence(p, bytes.size() - pos);
  pos += scan.length;
  if (!scan.well_formed) return kReplacement;
  switch (scan.length) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

bool is_unicode_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_unicode_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 &&
           end - begin < 4)
      --begin;
    std::size_t probe = begin;
    const char32_t c = next_code_point(text.substr(0, end), probe);
    if (probe != end || !is_unicode_white_space(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != lower[i]) return false;
  return true;
}

std::string to_lower_unicode(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (is_ascii_run(p, text.size())) return ascii_lowercase(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string lower_code_point(char32_t c) {
  std::string one;
  append_utf8(one, c);
  return to_lower_unicode(one);
}

std::optional<std::uint16_t> parse_port_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace brindlex
