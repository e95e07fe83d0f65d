#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace brindlex {

// Whole-file reads that never wait on something that is not a file and never take more
// memory than the caller allows. The path is opened without blocking (a FIFO with no writer
// opens at once), and before anything is read:
//   a folder fails with the system's EISDIR text, as a read of it would;
//   anything else that is not a regular file (a device such as /dev/zero, a FIFO, a socket)
//     fails with kNotRegularFileText;
//   a file larger than max_bytes fails with too_large_text(max_bytes).
// A symbolic link is followed, so a link to a device is refused like the device. A file that
// grows past max_bytes while it is read fails the same way.
inline constexpr const char* kNotRegularFileText =
    "not a regular file: devices, FIFOs and sockets are not read";

// "file larger than {n} MiB is not read" ({n} = max_bytes in MiB, or bytes when not whole).
std::string too_large_text(std::uint64_t max_bytes);

// The bounds: far above any vault note or attachment a page can take in one reply (the
// Base64 text of 1 GiB is 1.4 G characters, near the longest string a page can hold), and
// above any image a window shows.
inline constexpr std::uint64_t kMaxVaultFileBytes = std::uint64_t{1} << 30;  // 1 GiB
inline constexpr std::uint64_t kMaxAppFileBytes = std::uint64_t{256} << 20;  // 256 MiB
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{256} << 20;

Result<std::string> read_regular_file(const std::string& path, std::uint64_t max_bytes);

// A regular file opened under the same rules, read line by line.
class RegularFileLines {
 public:
  static Result<RegularFileLines> open(const std::string& path, std::uint64_t max_bytes);
  RegularFileLines(RegularFileLines&& other) noexcept;
  RegularFileLines& operator=(RegularFileLines&& other) noexcept;
  RegularFileLines(const RegularFileLines&) = delete;
  RegularFileLines& operator=(const RegularFileLines&) = delete;
  ~RegularFileLines();

  // The next line without its line feed; nothing at the end (a last line without a line
  // feed still counts); an error text when the read fails or passes the bound.
  Result<std::optional<std::string>> next();

 private:
  RegularFileLines(int fd, std::uint64_t max_bytes) : fd_(fd), max_bytes_(max_bytes) {}
  int fd_ = -1;
  std::uint64_t max_bytes_ = 0;
  std::uint64_t read_ = 0;
  bool at_end_ = false;
  std::string buffer_;
  std::size_t start_ = 0;  // buffer_ before this was handed out already
};

}  // namespace brindlex
