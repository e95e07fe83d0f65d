// PNG and ICO files as the page hands them over. A decoded image must hold exactly its
// pixels, within the bound on pixels per image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindlex;
  const auto image = decode_image(std::span<const std::uint8_t>(data, size));
  if (!image) return 0;
  const std::uint64_t pixels = static_cast<std::uint64_t>(image->width) * image->height;
  if (pixels == 0 || pixels > kMaxImagePixels || image->rgba.size() != pixels * 4) {
    std::fprintf(stderr, "decoded %u x %u pixels into %zu bytes\n", image->width, image->height,
                 image->rgba.size());
    std::abort();
  }
  return 0;
}
