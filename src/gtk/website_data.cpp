#include "gtk/website_data.h"

#include <array>
#include <system_error>

#include "base/file_system.h"
#include "platform/app_paths.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

// What WebKitGTK writes below its data and cache folders. Anything else in an earlier folder
// is not WebKit's and is left alone.
constexpr std::array<std::string_view, 14> kWebKitEntries = {
    "localstorage",
    "databases",
    "storage",
    "mediakeys",
    "hsts-storage.sqlite",
    "cookies.sqlite",
    "serviceworkers",
    "deviceidhashsalts",
    "itp",
    "WebKitCache",
    "CacheStorage",
    "applications",
    "offlineapplicationcache",
    "resourceLoadStatistics",
};

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  for (auto i = inner.begin(); o != outer.end(); ++i, ++o)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// rename, or a copy and removal across file systems; a failed copy is undone.
std::error_code move_entry(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error != std::errc::cross_device_link) return error;
  error.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return error;
  }
  fs::remove_all(from, error);
  return {};  // the data is in its new place; a leftover earlier copy is harmless
}

}  // namespace

std::optional<WebsiteDataFolders> website_data_folders_for(std::string_view identifier) {
  std::optional<AppFolders> folders = app_folders_for(identifier);
  if (!folders) return std::nullopt;
  return WebsiteDataFolders{folders->data / "webkit", folders->cache / "webkit"};
}

Status make_app_folders_private(std::string_view identifier) {
  const AppFolders folders = app_folders_for(identifier);
  std::string failures;
  for (const fs::path& folder :
       {folders.config, folders.data, folders.local_data, folders.cache,
        folders.log.empty() ? fs::path() : folders.log.parent_path(), folders.log,
        folders.data.empty() ? fs::path() : folders.data / "webkit",
        folders.cache.empty() ? fs::path() : folders.cache / "webkit"}) {
    if (folder.empty()) continue;
    if (Status made = make_private_dir(folder.string()); !made)
      failures += (failures.empty() ? "" : "; ") + folder.string() + ": " + made.error();
  }
  if (!failures.empty()) return fail("cannot make private: " + failures);
  return Status::success();
}

Status adopt_earlier_website_data(const fs::path& from, const fs::path& to) {
  std::error_code error;
  const fs::path source = fs::weakly_canonical(from, error);
  if (error || !fs::is_directory(source, error)) return Status::success();
  const fs::path target = fs::weakly_canonical(to, error);
  if (error) return fail("cannot resolve " + to.string() + ": " + error.message());
  if (is_within(target, source)) return Status::success();

  std::string first_failure;
  bool created = false;
  for (std::string_view name : kWebKitEntries) {
    const fs::path old_entry = source / name;
    if (!fs::exists(fs::symlink_status(old_entry, error))) continue;
    const fs::path new_entry = target / name;
    if (fs::exists(fs::symlink_status(new_entry, error))) continue;  // never overwritten
    if (!created) {
      fs::create_directories(target, error);
      if (error) return fail("cannot create " + target.string() + ": " + error.message());
      created = true;
    }
    if (std::error_code moved = move_entry(old_entry, new_entry); moved && first_failure.empty())
      first_failure = "cannot move " + old_entry.string() + " to " + new_entry.string() + ": " +
                      moved.message();
  }
  // Only an empty folder goes: anything left in it is kept.
  fs::remove(source, error);
  if (!first_failure.empty()) return fail(first_failure);
  return Status::success();
}

}  // namespace brindlex
