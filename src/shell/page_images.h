#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/image_decoder.h"
#include "base/json.h"
#include "base/result.h"

namespace brindlex {

// The pictures that the page hands the shell (a menu icon, for instance) as the page holds
// them: counted against a budget, made from raw pixels or from bytes in the page's JSON.
// Decoding a file's bytes is base/image_decoder.h's.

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

// Bytes as the page's JSON carries them: an array of numbers 0..255, or the object that
// JSON.stringify makes of a typed array ({"0": 137, "1": 80, ...}).
Result<std::vector<std::uint8_t>> bytes_from_json(const Json& value);

}  // namespace brindlex
