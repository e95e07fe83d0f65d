#pragma once

#include <cstdint>
#include <vector>

#include "base/image_decoder.h"

namespace brindlex::testing {

// The PNG file of an image, written by libpng.
std::vector<std::uint8_t> png_of(const RgbaImage& image);

}  // namespace brindlex::testing
