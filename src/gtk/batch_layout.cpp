#include "gtk/batch_layout.h"

#include <cstring>

#include "base/text.h"

namespace brindlex {

namespace {

char16_t* write_utf16(std::string_view text, char16_t* out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      *out++ = byte;
      ++pos;
      continue;
    }
    const char32_t value = next_code_point(text, pos);
    if (value > 0xFFFF) {
      *out++ = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(value);
    }
  }
  return out;
}

}  // namespace

BatchLayout layout_batch(const std::vector<std::shared_ptr<const std::string>>& entries) {
  // The brackets and the commas between entries, then the entries.
  std::size_t bytes = 2 + (entries.empty() ? 0 : entries.size() - 1);
  bool ascii = true;
  for (const auto& entry : entries) {
    bytes += entry->size();
    ascii = ascii && is_ascii(*entry);
  }
  // As UTF-16, no byte of UTF-8 makes more than one code unit (a four-byte character makes
  // two), so twice the bytes is room enough.
  return ascii ? BatchLayout{BatchEncoding::Ascii, bytes + 1}
               : BatchLayout{BatchEncoding::Utf16, bytes * 2};
}

std::size_t write_batch(const std::vector<std::shared_ptr<const std::string>>& entries,
                        BatchEncoding encoding, char* out) {
  if (encoding == BatchEncoding::Ascii) {
    char* start = out;
    *out++ = '[';
    bool first = true;
    for (const auto& entry : entries) {
      if (!first) *out++ = ',';
      first = false;
      std::memcpy(out, entry->data(), entry->size());
      out += entry->size();
    }
    *out++ = ']';
    *out = '\0';
    return static_cast<std::size_t>(out - start);
  }
  // The memory is aligned for UTF-16 (a ring offset, or a mapping of its own).
  auto* start = reinterpret_cast<char16_t*>(out);
  char16_t* units = start;
  *units++ = u'[';
  bool first = true;
  for (const auto& entry : entries) {
    if (!first) *units++ = u',';
    first = false;
    units = write_utf16(*entry, units);
  }
  *units++ = u']';
  return static_cast<std::size_t>(units - start);
}

}  // namespace brindlex
