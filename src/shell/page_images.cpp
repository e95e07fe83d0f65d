#include "shell/page_images.h"

#include <atomic>
#include <charconv>
#include <string>

namespace brindlex {

struct ImageBudget::Count {
  explicit Count(std::uint64_t l) : limit(l) {}
  const std::uint64_t limit;
  std::atomic<std::uint64_t> used{0};
};

ImageBudget::ImageBudget(std::uint64_t limit) : count_(std::make_shared<Count>(limit)) {}

Result<std::shared_ptr<const RgbaImage>> ImageBudget::hold(RgbaImage image) const {
  const std::uint64_t bytes = image.rgba.size();
  std::uint64_t used = count_->used.load();
  do {
    if (bytes > count_->limit || used > count_->limit - bytes)
      return fail("the page's images would take more than " + std::to_string(count_->limit >> 20) +
                  " MiB together: close some before making more");
  } while (!count_->used.compare_exchange_weak(used, used + bytes));
  auto* held = new RgbaImage(std::move(image));
  return std::shared_ptr<const RgbaImage>(held, [count = count_, bytes](const RgbaImage* gone) {
    count->used -= bytes;
    delete gone;
  });
}

std::uint64_t ImageBudget::used() const { return count_->used.load(); }

Result<RgbaImage> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                  std::uint32_t height) {
  if (Status size = check_image_size(width, height); !size) return fail(size.error());
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * height * 4;
  if (rgba.size() != expected)
    return fail("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, " +
                std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
                std::to_string(expected));
  return RgbaImage{width, height, std::move(rgba)};
}

Result<std::vector<std::uint8_t>> bytes_from_json(const Json& value) {
  std::vector<std::uint8_t> bytes;
  auto byte_of = [](const Json& v) -> int {
    if (!v.is_number_integer() && !v.is_number_unsigned()) return -1;
    const auto n = v.get<std::int64_t>();
    return n < 0 || n > 255 ? -1 : static_cast<int>(n);
  };
  if (value.is_array()) {
    bytes.reserve(value.size());
    for (const Json& v : value) {
      const int b = byte_of(v);
      if (b < 0) return fail("bytes must be numbers from 0 to 255");
      bytes.push_back(static_cast<std::uint8_t>(b));
    }
    return bytes;
  }
  if (value.is_object()) {
    bytes.resize(value.size());
    for (const auto& [key, v] : value.items()) {
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      const int b = byte_of(v);
      if (ec != std::errc() || end != key.data() + key.size() || index >= bytes.size() || b < 0)
        return fail("bytes must be numbers from 0 to 255");
      bytes[index] = static_cast<std::uint8_t>(b);
    }
    return bytes;
  }
  return fail("bytes must be an array of numbers");
}

}  // namespace brindlex
