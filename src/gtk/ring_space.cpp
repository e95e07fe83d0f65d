#include "gtk/ring_space.h"

namespace brindlex {

bool RingSpace::is_free(std::size_t offset, std::size_t bytes) const {
  if (offset > capacity_ || bytes > capacity_ - offset) return false;
  for (const auto& [start, length] : held_)
    if (offset < start + length && start < offset + bytes) return false;
  return true;
}

std::optional<std::size_t> RingSpace::reserve(std::size_t bytes) {
  if (held_.empty()) next_ = 0;
  for (const std::size_t offset : {next_, std::size_t{0}}) {
    if (!is_free(offset, bytes)) continue;
    held_.emplace_back(offset, bytes);
    next_ = (offset + bytes + 7) & ~std::size_t{7};
    return offset;
  }
  return std::nullopt;
}

void RingSpace::release(std::size_t offset) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->first != offset) continue;
    held_.erase(it);
    return;
  }
}

void RingSpace::clear() {
  held_.clear();
  next_ = 0;
}

}  // namespace brindlex
