#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace brindlex {

// Where batches go in a page's ring: space that no batch still out holds. Offsets are
// aligned for UTF-16.
class RingSpace {
 public:
  explicit RingSpace(std::size_t capacity) : capacity_(capacity) {}

  // An offset for bytes, or nothing when no free span is large enough now.
  std::optional<std::size_t> reserve(std::size_t bytes);
  // The batch at offset has been run (or lost).
  void release(std::size_t offset);
  // Nothing is held any more (a new page).
  void clear();
  std::size_t capacity() const { return capacity_; }

 private:
  bool is_free(std::size_t offset, std::size_t bytes) const;

  std::size_t capacity_;
  std::size_t next_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> held_;  // offset, bytes
};

}  // namespace brindlex
