#include "workspace/vault_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/file_system.h"
#include "base/text.h"

namespace brindlex {
namespace {

// Hits the walk keeps when the query has no terms, whatever the limit.
constexpr std::size_t kWalkUntermedCap = 50;
// The walk enters no further folder once it holds more hits than this.
constexpr std::size_t kWalkFolderCutoff = 999;

struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

struct Walk {
  const std::string& root;
  const std::unordered_set<std::string>& ignored;
  std::string_view query_lower;
  const std::vector<std::string>& terms;
  std::vector<ScoredFileResult>& results;
  // The folders on the current path, the root first. A symbolic link to one of them would
  // never end; a folder reached again by another path is listed under that path too.
  std::vector<FolderId> open_folders;
};

// The entry's path with the root taken off its front, as the walk joined it.
std::optional<std::string> relative_to_root(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return std::nullopt;
  std::string_view rest = std::string_view(path).substr(root.size());
  if (!root.empty() && root.back() != '/') {
    if (rest.empty() || rest.front() != '/') return std::nullopt;
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return to_text_lossy(rest);
}

// Lists the open folder fd (taking it over) whose path is folder.
void walk_folder(Walk& walk, int fd, const std::string& folder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  const FolderId id{st.st_dev, st.st_ino};
  if (std::find(walk.open_folders.begin(), walk.open_folders.end(), id) !=
      walk.open_folders.end()) {
    ::close(fd);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  walk.open_folders.push_back(id);
  std::string name_text;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view raw_name(entry->d_name);
    if (raw_name == "." || raw_name == "..") continue;
    name_text.clear();
    append_text_lossy(name_text, raw_name);
    if (walk.ignored.contains(name_text)) continue;
    if (name_text.front() == '.' && name_text != ".env.example") continue;

    bool is_folder = entry->d_type == DT_DIR;
    bool is_file = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat target {};
      if (::fstatat(::dirfd(dir), entry->d_name, &target, 0) != 0) continue;  // broken link
      is_folder = S_ISDIR(target.st_mode);
      is_file = S_ISREG(target.st_mode);
    }

    if (is_folder) {
      if (walk.results.size() > kWalkFolderCutoff) continue;
      const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child < 0) continue;
      walk_folder(walk, child, join_path(folder, raw_name));
    } else if (is_file) {
      std::string path = join_path(folder, raw_name);
      auto relative = relative_to_root(walk.root, path);
      if (!relative) continue;
      std::int32_t score = 0;
      if (!walk.terms.empty()) {
        score = score_file_match(name_text, *relative, walk.query_lower, walk.terms);
        if (score < 1) continue;
      } else if (walk.results.size() >= kWalkUntermedCap) {
        continue;
      }
      ScoredFileResult hit;
      hit.result.name = name_text;
      hit.result.relative_path = std::move(*relative);
      hit.result.full_path = to_text_lossy(path);
      hit.score = score;
      walk.results.push_back(std::move(hit));
    }
  }
  ::closedir(dir);
  walk.open_folders.pop_back();
}

}  // namespace

const std::unordered_set<std::string>& walk_ignored_names() {
  static const std::unordered_set<std::string> names = {"node_modules",
                                                        ".git",
                                                        ".next",
                                                        "dist",
                                                        "build",
                                                        "out",
                                                        ".turbo",
                                                        ".cache",
                                                        ".venv",
                                                        "venv",
                                                        "__pycache__",
                                                        ".DS_Store",
                                                        ".idea",
                                                        ".vscode",
                                                        ".yarn",
                                                        "coverage",
                                                        ".pytest_cache",
                                                        "Library",
                                                        "Applications",
                                                        ".Trash",
                                                        "AppData",
                                                        "$Recycle.Bin",
                                                        "Photos Library.photoslibrary"};
  return names;
}

void walk_vault_files(const std::string& root, const std::string& folder,
                      const std::unordered_set<std::string>& ignored, std::string_view query_lower,
                      const std::vector<std::string>& terms,
                      std::vector<ScoredFileResult>& results) {
  if (results.size() > kWalkFolderCutoff) return;
  if (folder.find('\0') != std::string::npos) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Walk walk{root, ignored, query_lower, terms, results, {}};
  walk_folder(walk, fd, folder);
}

}  // namespace brindlex
