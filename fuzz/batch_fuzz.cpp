// The batch that the web process extension reads from shared memory, against a UTF-8
// decoder of its own: entries (the input cut at each 0x1E byte) written as ASCII must come
// out byte for byte with a NUL after them, and anything else as the UTF-16 of the joined
// text, each maximal ill-formed subsequence one U+FFFD, never past the layout's capacity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/batch_layout.h"

namespace {

[[noreturn]] void wrong(const char* what) {
  std::fprintf(stderr, "the batch is wrong: %s\n", what);
  std::abort();
}

// Unicode 15, table 3-7: the second byte's range by lead byte; 0 when the byte leads nothing.
int sequence_length(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

std::u16string decode(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += lead;
      ++i;
      continue;
    }
    unsigned char low, high;
    const int length = sequence_length(lead, low, high);
    char32_t value = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    int taken = 1;
    for (; length != 0 && taken < length && i + taken < text.size(); ++taken) {
      const auto byte = static_cast<unsigned char>(text[i + taken]);
      if (byte < (taken == 1 ? low : 0x80) || byte > (taken == 1 ? high : 0xBF)) break;
      value = value << 6 | (byte & 0x3F);
    }
    if (length != 0 && taken == length) {
      append_utf16(out, value);
    } else {
      out += u'\xFFFD';  // the lead and the continuation bytes that fitted it
    }
    i += taken;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindlex;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::shared_ptr<const std::string>> entries;
  std::string joined = "[";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\x1E', start);
    const std::string_view entry = input.substr(start, end - start);
    if (size != 0) {
      if (!entries.empty()) joined += ',';
      joined += entry;
      entries.push_back(std::make_shared<const std::string>(entry));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  joined += ']';
  bool ascii = true;
  for (const char c : joined) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

  const BatchLayout layout = layout_batch(entries);
  if ((layout.encoding == BatchEncoding::Ascii) != ascii) wrong("ASCII decides the form");
  // Aligned memory with a canary after the capacity.
  std::vector<char16_t> memory(layout.capacity / 2 + 8, u'\xA5A5');
  char* out = reinterpret_cast<char*>(memory.data());
  const std::size_t length = write_batch(entries, layout.encoding, out);
  for (std::size_t i = layout.capacity; i < memory.size() * 2; ++i)
    if (static_cast<unsigned char>(out[i]) != 0xA5) wrong("written past the capacity");
  if (layout.encoding == BatchEncoding::Ascii) {
    if (length + 1 > layout.capacity || out[length] != '\0' ||
        std::string_view(out, length) != joined)
      wrong("the ASCII form differs from the entries");
    return 0;
  }
  if (length * 2 > layout.capacity) wrong("more code units than the capacity holds");
  if (std::u16string_view(memory.data(), length) != decode(joined))
    wrong("the UTF-16 form differs from the decoded text");
  return 0;
}
