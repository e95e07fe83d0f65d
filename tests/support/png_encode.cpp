#include "png_encode.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace brindlex::testing {

std::vector<std::uint8_t> png_of(const RgbaImage& image) {
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(
      png_image_write_to_memory(&info, out.data(), &size, 0, image.rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

}  // namespace brindlex::testing
