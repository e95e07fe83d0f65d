#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace brindlex {

// A picture the page hands the shell (a menu icon, for instance): 8-bit RGBA pixels in rows
// from the top, width * height * 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Pixels as the page gives them; the length must be width * height * 4.
Result<RgbaImage> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                  std::uint32_t height);

// An encoded picture: PNG, or an ICO file (its largest picture, stored as PNG or as a 24- or
// 32-bit bitmap). Anything else, or a picture larger than 16384 pixels on a side, is refused
// with a text that says why.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

// The same, read from a file.
Result<RgbaImage> read_image_file(const std::filesystem::path& path);

// Bytes as the page's JSON carries them: an array of numbers 0..255, or the object that
// JSON.stringify makes of a typed array ({"0": 137, "1": 80, ...}).
Result<std::vector<std::uint8_t>> bytes_from_json(const Json& value);

}  // namespace brindlex
