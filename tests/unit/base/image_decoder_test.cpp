#include "base/image_decoder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "png_encode.h"
#include "shell/page_images.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

using testing::png_of;

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// An ICO file of one picture (a PNG, or a bitmap's header and rows as given).
std::vector<std::uint8_t> ico_of(const std::vector<std::uint8_t>& picture, std::uint8_t side) {
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  out.insert(out.end(), {side, side, 0, 0});
  put16(out, 1);
  put16(out, 32);
  put32(out, static_cast<std::uint32_t>(picture.size()));
  put32(out, 22);
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

// A 2 x 2 bitmap as ICO files hold it: rows from the bottom, blue-green-red-alpha, the
// height doubled for the (here empty) mask.
std::vector<std::uint8_t> bitmap_2x2(std::uint32_t bits) {
  std::vector<std::uint8_t> out;
  put32(out, 40);
  put32(out, 2);
  put32(out, 4);
  put16(out, 1);
  put16(out, bits);
  for (int i = 0; i < 6; ++i) put32(out, 0);
  // Bottom row: blue, white; top row: red, green.
  const std::uint8_t bottom[2][4] = {{255, 0, 0, 255}, {255, 255, 255, 128}};
  const std::uint8_t top[2][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}};
  for (const auto* row : {bottom, top}) {
    for (int x = 0; x < 2; ++x) out.insert(out.end(), row[x], row[x] + bits / 8);
    if (bits == 24) out.insert(out.end(), {0, 0});  // rows padded to four bytes
  }
  // The mask: the top-right pixel transparent (only a 24-bit picture reads it).
  put32(out, 0);
  put32(out, 0x40);
  return out;
}

TEST(ImageDecoder, DecodesPngAndIcoToTheSamePixels) {
  const RgbaImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128}};
  const auto png = png_of(image);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> rgba;
  };
  const std::vector<Case> cases = {
      {"png", png, image.rgba},
      {"ico with a png", ico_of(png, 2), image.rgba},
      {"ico with a 32-bit bitmap", ico_of(bitmap_2x2(32), 2), image.rgba},
      {"ico with a 24-bit bitmap and a mask",
       ico_of(bitmap_2x2(24), 2),
       {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image(c.bytes);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 2u) << c.name;
    EXPECT_EQ(decoded->height, 2u) << c.name;
    EXPECT_EQ(decoded->rgba, c.rgba) << c.name;
  }

  testing::TempDir dir;
  const auto path = dir.path() / "icon.png";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  auto read = read_image_file(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->rgba, image.rgba);
  EXPECT_EQ(read_image_file(dir.path() / "missing.png").error(),
            "No such file or directory (os error 2)");
}

TEST(ImageDecoder, RefusesWhatIsNotAWholeImage) {
  const auto png = png_of(RgbaImage{4, 4, std::vector<std::uint8_t>(64, 7)});
  std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  auto huge_header = png_of(RgbaImage{1, 1, {1, 2, 3, 4}});
  // The width in the header chunk: 20000 pixels.
  huge_header[16] = 0;
  huge_header[17] = 0;
  huge_header[18] = 0x4e;
  huge_header[19] = 0x20;
  auto bitmap = bitmap_2x2(32);
  bitmap.resize(bitmap.size() - 12);
  const auto short_bitmap = ico_of(bitmap, 2);
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{}, "unsupported image format"},
      {{'G', 'I', 'F', '8', '9', 'a'}, "unsupported image format"},
      {cut, "invalid PNG image"},
      {huge_header, "invalid PNG image"},  // the header's checksum no longer matches
      {ico_of({1, 2, 3}, 2), "invalid ICO image"},
      {short_bitmap, "invalid ICO image: the bitmap is cut short"},
  };
  for (const auto& [bytes, text] : cases) {
    auto decoded = decode_image(bytes);
    ASSERT_FALSE(decoded) << text;
    EXPECT_TRUE(decoded.error().starts_with(text)) << decoded.error();
  }
}

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffff;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A PNG file whose header announces width x height pixels, with a valid checksum; its pixel
// data is a token, as a decoder that refuses the size never reads it.
std::vector<std::uint8_t> png_announcing(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((length >> shift) & 0xff);
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    const std::uint32_t crc = crc32_of(typed.data(), typed.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((crc >> shift) & 0xff);
  };
  std::vector<std::uint8_t> header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back((v >> shift) & 0xff);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk("IHDR", header);
  chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return out;
}

// Small files that announce more pixels than the bound are refused before any pixel is made.
TEST(ImageDecoder, ThePixelBoundHoldsForEveryForm) {
  const std::string too_many =
      "the image is too large: 16384 x 16384 pixels (at most 16777216 pixels)";
  EXPECT_EQ(decode_image(png_announcing(16384, 16384)).error(), too_many);
  EXPECT_EQ(decode_image(ico_of(png_announcing(16384, 16384), 0)).error(), too_many);
  EXPECT_EQ(image_from_rgba({}, 16384, 16384).error(), too_many);
  EXPECT_EQ(image_from_rgba({}, 4097, 4096).error(),
            "the image is too large: 4097 x 4096 pixels (at most 16777216 pixels)");
  // At the bound: a header that is otherwise fine reaches the pixel data.
  EXPECT_TRUE(decode_image(png_announcing(4096, 4096)).error().starts_with("invalid PNG image"));
  EXPECT_TRUE(image_from_rgba(std::vector<std::uint8_t>(kMaxImagePixels * 4), 4096, 4096));
}

}  // namespace
}  // namespace brindlex
