#include "base/base64.h"

#include <array>
#include <cstdint>

namespace brindlex {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr unsigned char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

Failure invalid_symbol(std::size_t offset, unsigned char byte) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
              ".");
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = p[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return std::string();
  const std::size_t rem = n % 4;

  // A lone trailing byte that is no symbol (a line break, say) is the likeliest fault: name it.
  if (rem == 1 && in[n - 1] != kPad && kDecode[in[n - 1]] == kInvalid)
    return invalid_symbol(n - 1, in[n - 1]);

  // Every complete group but the last is plain symbols; the last may carry padding.
  const std::size_t body_len = rem == 0 ? n - 4 : n - rem;
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body_len; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t m = kDecode[in[i + k]];
      if (m == kInvalid) return invalid_symbol(i + k, in[i + k]);
      v = (v << 6) | m;
    }
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }

  // The final group: symbols, then padding.
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t symbols = 0, padding = 0, first_padding = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body_len + k < n; ++k) {
    const unsigned char b = in[body_len + k];
    if (b == kPad) {
      if (k < 2) return invalid_symbol(body_len + k, b);
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(body_len + first_padding, kPad);
    const std::uint8_t m = kDecode[b];
    if (m == kInvalid) return invalid_symbol(body_len + k, b);
    last_symbol = b;
    morsels[symbols++] = m;
  }
  if (symbols < 2) return fail("Invalid input length: " + std::to_string(body_len + symbols));
  if ((symbols + padding) % 4 != 0) return fail("Invalid padding");

  const std::size_t out_bytes = symbols * 6 / 8;
  const std::uint32_t v = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20) |
                          (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
  const std::uint32_t mask = ~std::uint32_t(0) >> (out_bytes * 8);
  if ((v & mask) != 0)
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body_len + symbols - 1) + ".");
  for (std::size_t k = 0; k < out_bytes; ++k) out.push_back(static_cast<char>(v >> (24 - 8 * k)));
  return out;
}

}  // namespace brindlex
