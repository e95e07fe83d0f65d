#include "gtk/page_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "platform/process_services.h"

namespace brindlex {

std::optional<SharedMemory> SharedMemory::create(std::size_t bytes, const char* name) {
  UniqueFd fd(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid() || ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) return std::nullopt;
  // The web process maps it at this size: it may not shrink under the mapping.
  fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return std::nullopt;
  return SharedMemory(std::move(fd), static_cast<char*>(data), bytes);
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::move(other.fd_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory::~SharedMemory() {
  if (data_) munmap(data_, size_);
}

std::string web_extension_folder() {
  namespace fs = std::filesystem;
  const std::optional<std::string> path = LinuxProcessServices().executable_path();
  if (!path) return {};
  const fs::path exe(*path);
  const auto holds_extension = [](const fs::path& folder) {
    std::error_code missing;
    return fs::is_regular_file(folder / BRINDLEX_WEB_EXTENSION_FILE, missing);
  };
#ifdef BRINDLEX_BUILD_DIR
  // A program of the build tree (the application, a test, a benchmark) takes the extension
  // built beside it; an installed one never looks there.
  const fs::path build = fs::path(BRINDLEX_BUILD_DIR);
  const fs::path relative = exe.lexically_relative(build);
  if (!relative.empty() && *relative.begin() != ".." && holds_extension(build / "web-extension"))
    return (build / "web-extension").string();
#endif
  const fs::path package = exe.parent_path().parent_path() / BRINDLEX_WEB_EXTENSION_DIR;
  if (holds_extension(package)) return package.lexically_normal().string();
  return {};
}

}  // namespace brindlex
