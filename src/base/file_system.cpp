#include "base/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace brindlex {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  std::string parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

bool path_exists(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Status create_dir_all(const std::string& path, FolderAccess access) {
  if (path.empty()) return {};
  if (has_nul(path)) return fail(kNulInPathText);
  const mode_t mode = access == FolderAccess::UserOnly ? 0700 : 0777;
  if (::mkdir(path.c_str(), mode) == 0) return {};
  const int error = errno;
  struct stat st {};
  if (error == ENOENT) {
    const std::string parent = parent_of(path);
    if (!parent.empty() && parent != path) {
      if (Status status = create_dir_all(parent, access); !status) return status;
      if (::mkdir(path.c_str(), mode) == 0) return {};
      const int retry = errno;
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      return fail(os_error_text(retry));
    }
  }
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(os_error_text(error));
}

Status make_private_dir(const std::string& path) {
  if (Status made = create_dir_all(path, FolderAccess::UserOnly); !made) return made;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  // Someone else's folder is not ours to change, nor ours to keep data in.
  if (st.st_uid != ::geteuid()) return fail("it belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 07700) != 0)
    return fail(os_error_text(errno));
  return {};
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined;
  joined.reserve(folder.size() + name.size() + 1);
  joined.append(folder);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace brindlex
