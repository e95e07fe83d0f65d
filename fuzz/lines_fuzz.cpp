// The line reader of whole files against a plain split of the same bytes at each line feed
// (a last line without one still counts, a file's final line feed ends its last line), with
// the bound from the first byte: a file larger than it fails instead of ending early.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_read.h"

namespace {

[[noreturn]] void wrong(const char* what) {
  std::fprintf(stderr, "the line reader %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindlex;
  if (size == 0) return 0;
  const std::uint64_t bound = data[0] < 128 ? std::uint64_t{data[0]} * 64 : kMaxAppFileBytes;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const int fd = ::memfd_create("lines", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
    return 0;
  std::vector<std::string> expected;
  for (std::size_t start = 0; start < content.size();) {
    const std::size_t end = content.find('\n', start);
    expected.emplace_back(content.substr(start, end - start));
    start = end == std::string_view::npos ? content.size() : end + 1;
  }

  Result<RegularFileLines> lines =
      RegularFileLines::open("/proc/self/fd/" + std::to_string(fd), bound);
  if (!lines) {
    if (content.size() <= bound) wrong("refuses a file within its bound");
    return 0;
  }
  std::vector<std::string> read;
  for (;;) {
    Result<std::optional<std::string>> line = lines->next();
    if (!line) {
      if (content.size() <= bound) wrong("fails within its bound");
      return 0;
    }
    if (!*line) break;
    read.push_back(std::move(**line));
    if (read.size() > expected.size()) wrong("gives more lines than the file has");
  }
  if (content.size() > bound) wrong("reads a file beyond its bound to its end");
  if (read != expected) wrong("gives other lines than the file's");
  return 0;
}
