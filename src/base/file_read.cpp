#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/io.h"
#include "base/os_error.h"

namespace brindlex {
namespace {

// The descriptor of a regular file of at most max_bytes, opened without waiting.
Result<int> open_regular(const std::string& path, std::uint64_t max_bytes) {
  if (path.find('\0') != std::string::npos) return fail(kNulInPathText);
  // O_NONBLOCK: a FIFO with no writer (or a device that waits for a carrier) would block
  // the open itself; it is refused below instead.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  std::optional<std::string> refusal;
  if (S_ISDIR(st.st_mode))
    refusal = os_error_text(EISDIR);
  else if (!S_ISREG(st.st_mode))
    refusal = kNotRegularFileText;
  else if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    refusal = too_large_text(max_bytes);
  if (refusal) {
    ::close(fd);
    return fail(std::move(*refusal));
  }
  // Regular files ignore O_NONBLOCK, except where a lock would make a read fail with EAGAIN.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// One read into out; 0 at the end. Fails past max_bytes in all.
Result<std::size_t> read_bounded(int fd, std::string& out, std::uint64_t& total,
                                 std::uint64_t max_bytes) {
  char buffer[65536];
  const ssize_t n = read_some(fd, buffer, sizeof buffer);
  if (n < 0) return fail(last_os_error_text());
  total += static_cast<std::uint64_t>(n);
  if (total > max_bytes) return fail(too_large_text(max_bytes));
  out.append(buffer, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

}  // namespace

std::string too_large_text(std::uint64_t max_bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::string size = max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                 : std::to_string(max_bytes) + " bytes";
  return "file larger than " + size + " is not read";
}

Result<std::string> read_regular_file(const std::string& path, std::uint64_t max_bytes) {
  auto fd = open_regular(path, max_bytes);
  if (!fd) return fail(fd.error());
  std::string data;
  struct stat st {};
  if (::fstat(*fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  std::uint64_t total = 0;
  for (;;) {
    auto n = read_bounded(*fd, data, total, max_bytes);
    if (!n) {
      ::close(*fd);
      return fail(n.error());
    }
    if (*n == 0) break;
  }
  ::close(*fd);
  return data;
}

Result<RegularFileLines> RegularFileLines::open(const std::string& path, std::uint64_t max_bytes) {
  auto fd = open_regular(path, max_bytes);
  if (!fd) return fail(fd.error());
  return RegularFileLines(*fd, max_bytes);
}

RegularFileLines::RegularFileLines(RegularFileLines&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      max_bytes_(other.max_bytes_),
      read_(other.read_),
      at_end_(other.at_end_),
      buffer_(std::move(other.buffer_)),
      start_(other.start_) {}

RegularFileLines& RegularFileLines::operator=(RegularFileLines&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    max_bytes_ = other.max_bytes_;
    read_ = other.read_;
    at_end_ = other.at_end_;
    buffer_ = std::move(other.buffer_);
    start_ = other.start_;
  }
  return *this;
}

RegularFileLines::~RegularFileLines() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<std::string>> RegularFileLines::next() {
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(start_, lf - start_);
      start_ = lf + 1;
      return std::optional<std::string>(std::move(line));
    }
    if (at_end_) {
      if (start_ == buffer_.size()) return std::optional<std::string>();
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      return std::optional<std::string>(std::move(line));
    }
    buffer_.erase(0, start_);
    start_ = 0;
    scanned = buffer_.size();
    auto n = read_bounded(fd_, buffer_, read_, max_bytes_);
    if (!n) return fail(n.error());
    if (*n == 0) at_end_ = true;
  }
}

}  // namespace brindlex
