#include "base/image_decoder.h"

#include <png.h>

#include <cstring>
#include <string>

#include "base/file_read.h"

namespace brindlex {
namespace {

constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kPngSignature &&
         std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return fail(std::string("invalid PNG image: ") + image.message);
  if (Status size = check_image_size(image.width, image.height); !size) {
    png_image_free(&image);
    return fail(size.error());
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    return fail(std::string("invalid PNG image: ") + image.message);
  return out;
}

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A bitmap inside an ICO file: a header without the file header, rows from the bottom, the
// pixels followed by a one-bit transparency mask.
Result<RgbaImage> decode_ico_bitmap(std::span<const std::uint8_t> data) {
  if (data.size() < 40 || le32(data.data()) < 40) return fail("invalid ICO image: bad bitmap");
  const std::uint32_t header = le32(data.data());
  const auto width = static_cast<std::int32_t>(le32(data.data() + 4));
  const auto double_height = static_cast<std::int32_t>(le32(data.data() + 8));
  const std::uint32_t bits = le16(data.data() + 14);
  const std::uint32_t compression = le32(data.data() + 16);
  if (width <= 0 || double_height <= 0 || double_height % 2 != 0)
    return fail("invalid ICO image: bad bitmap size");
  if ((bits != 32 && bits != 24) || compression != 0)
    return fail("unsupported ICO image: only 24- and 32-bit bitmaps are read");
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(double_height / 2);
  if (Status size = check_image_size(w, h); !size) return fail(size.error());
  const std::size_t row = (static_cast<std::size_t>(w) * bits / 8 + 3) / 4 * 4;
  const std::size_t mask_row = (w + 31) / 32 * 4;
  const std::size_t pixels = header;
  const std::size_t mask = pixels + row * h;
  if (data.size() < mask + (bits == 24 ? mask_row * h : 0))
    return fail("invalid ICO image: the bitmap is cut short");
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = data.data() + pixels + row * (h - 1 - y);
    const std::uint8_t* mask_src = data.data() + mask + mask_row * (h - 1 - y);
    std::uint8_t* dst = out.rgba.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* px = src + x * (bits / 8);
      dst[x * 4 + 0] = px[2];
      dst[x * 4 + 1] = px[1];
      dst[x * 4 + 2] = px[0];
      if (bits == 32) {
        dst[x * 4 + 3] = px[3];
      } else {
        const bool transparent = (mask_src[x / 8] >> (7 - x % 8)) & 1;
        dst[x * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return out;
}

Result<RgbaImage> decode_ico(std::span<const std::uint8_t> bytes) {
  const std::size_t count = le16(bytes.data() + 4);
  if (count == 0 || bytes.size() < 6 + count * 16) return fail("invalid ICO image: bad directory");
  // The largest picture is the one worth keeping.
  std::size_t best = count;
  std::uint64_t best_area = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes.data() + 6 + i * 16;
    const std::uint64_t w = entry[0] ? entry[0] : 256;
    const std::uint64_t h = entry[1] ? entry[1] : 256;
    if (w * h > best_area) {
      best_area = w * h;
      best = i;
    }
  }
  const std::uint8_t* entry = bytes.data() + 6 + best * 16;
  const std::uint64_t size = le32(entry + 8);
  const std::uint64_t offset = le32(entry + 12);
  if (offset + size > bytes.size() || size == 0)
    return fail("invalid ICO image: a picture lies outside the file");
  const auto picture = bytes.subspan(offset, size);
  return is_png(picture) ? decode_png(picture) : decode_ico_bitmap(picture);
}

}  // namespace

Status check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("the image has no pixels");
  if (width > kMaxSide || height > kMaxSide)
    return fail("the image is too large: " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels (at most " + std::to_string(kMaxSide) +
                " on a side)");
  if (width * height > kMaxImagePixels)
    return fail("the image is too large: " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels (at most " + std::to_string(kMaxImagePixels) +
                " pixels)");
  return Status::success();
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  if (bytes.size() >= 6 && le16(bytes.data()) == 0 && le16(bytes.data() + 2) == 1)
    return decode_ico(bytes);
  return fail("unsupported image format: PNG and ICO images are read");
}

Result<RgbaImage> read_image_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path.string(), kMaxImageFileBytes);
  if (!bytes) return fail(bytes.error());
  return decode_image(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace brindlex
