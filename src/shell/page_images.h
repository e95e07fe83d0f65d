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

// At most this many pixels in one image (64 MiB of RGBA): far more than any icon needs, and
// a bound on what a small compressed file can make the shell allocate.
inline constexpr std::uint64_t kMaxImagePixels = 4096 * 4096;

// At most this many bytes of pixels in the images that the page holds at one time.
inline constexpr std::uint64_t kMaxPageImageBytes = 256ull << 20;

// Counts the pixels of the page's images against a limit, for as long as anything (a handle
// of the page, a menu entry) holds them. Copies share one count; safe from any thread.
class ImageBudget {
 public:
  explicit ImageBudget(std::uint64_t limit = kMaxPageImageBytes);

  // The image, counted until its last holder lets it go; an error text when it does not fit
  // beside what is counted already.
  Result<std::shared_ptr<const RgbaImage>> hold(RgbaImage image) const;

  std::uint64_t used() const;

 private:
  struct Count;
  std::shared_ptr<Count> count_;
};

// Pixels as the page gives them; the length must be width * height * 4.
Result<RgbaImage> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                  std::uint32_t height);

// An encoded picture: PNG, or an ICO file (its largest picture, stored as PNG or as a 24- or
// 32-bit bitmap). Anything else, or a picture larger than 16384 pixels on a side or than
// kMaxImagePixels in all, is refused with a text that says why, before its pixels are made.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

// The same, read from a file.
Result<RgbaImage> read_image_file(const std::filesystem::path& path);

// Bytes as the page's JSON carries them: an array of numbers 0..255, or the object that
// JSON.stringify makes of a typed array ({"0": 137, "1": 80, ...}).
Result<std::vector<std::uint8_t>> bytes_from_json(const Json& value);

}  // namespace brindlex
