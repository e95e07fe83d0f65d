#include "app/migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/file_system.h"
#include "base/io.h"
#include "base/text.h"
#include "shell/app_handle.h"
#include "workspace/fs_bridge.h"

namespace brindlex {
namespace {

// The data folders of earlier versions, under the home folder, in the order they are tried.
const std::initializer_list<std::initializer_list<const char*>> kLegacyDataDirs = {
    {"Library", "Application Support", "Brindlex"},
    {"Library", "Application Support", "brindlex-desktop"},
    {"AppData", "Roaming", "Brindlex"},
    {"AppData", "Roaming", "brindlex-desktop"},
    {".config", "Brindlex"},
    {".config", "brindlex-desktop"},
};

constexpr const char* kMigratedFileNames[] = {"tokens.dat", "gateway_key.dat", "gateway_port.json"};

// $HOME, else $USERPROFILE, each only when it is valid UTF-8. An empty value is used as it
// stands.
std::optional<std::filesystem::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (std::optional<std::string> value = process_environment_variable(name))
      return std::filesystem::path(*value);
  }
  return std::nullopt;
}

bool copy_bytes(int from, int to) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = read_some(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return false;
    if (!write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
  }
}

// Copies a regular file byte for byte with its permission bits. The target is created
// exclusively, so a file that appeared there meanwhile is never replaced; a copy that fails
// half-way is removed again, so that no truncated file takes the place of the missing one.
bool copy_new_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  // Without blocking, so that a FIFO in the source's place cannot hold start-up.
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (from < 0) return false;
  struct stat st {};
  if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(from);
    return false;
  }
  const int flags = ::fcntl(from, F_GETFL);
  if (flags >= 0) ::fcntl(from, F_SETFL, flags & ~O_NONBLOCK);
  const mode_t mode = st.st_mode & 07777;
  const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (to < 0) {
    ::close(from);
    return false;
  }
  // The creation mode passed through the umask; the copy gets the source's bits exactly.
  bool copied = copy_bytes(from, to) && ::fchmod(to, mode) == 0;
  if (::close(to) != 0) copied = false;
  ::close(from);
  if (!copied) ::unlink(target.c_str());
  return copied;
}

}  // namespace

Status migrate_legacy_data(AppHandle& app) {
  const auto app_data_dir = app.app_data_dir();
  if (!app_data_dir) return {};
  (void)make_private_dir(app_data_dir->string());
  const auto home = home_folder();
  if (!home) return {};

  for (const auto& components : kLegacyDataDirs) {
    std::filesystem::path dir = *home;
    for (const char* component : components) dir /= component;
    if (!path_exists(dir.string())) continue;
    for (const char* name : kMigratedFileNames) {
      const auto source = dir / name;
      const auto target = *app_data_dir / name;
      if (!path_exists(source.string()) || path_exists(target.string())) continue;
      if (!copy_new_file(source, target)) continue;
      std::printf("[Migration] Successfully migrated %s to the app data folder\n", name);
      std::fflush(stdout);
    }
  }
  return {};
}

}  // namespace brindlex
