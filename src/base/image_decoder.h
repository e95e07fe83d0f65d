#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"

namespace brindlex {

// A picture as 8-bit RGBA pixels in rows from the top, width * height * 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// At most this many pixels in one image (64 MiB of RGBA): far more than any icon needs, and
// a bound on what a small compressed file can make us allocate.
inline constexpr std::uint64_t kMaxImagePixels = 4096 * 4096;

// Refuses a size without pixels, one larger than 16384 pixels on a side, and one of more
// than kMaxImagePixels in all, with a text that says why.
Status check_image_size(std::uint64_t width, std::uint64_t height);

// An encoded picture: PNG, or an ICO file (its largest picture, stored as PNG or as a 24- or
// 32-bit bitmap). Anything else, or a picture that check_image_size refuses, is refused with
// a text that says why, before its pixels are made.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

// The same, read from a file.
Result<RgbaImage> read_image_file(const std::filesystem::path& path);

}  // namespace brindlex
