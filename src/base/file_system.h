#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace brindlex {

// Whether path holds a NUL byte, which no system call can take.
bool has_nul(const std::string& path);

// The folder part of a path: everything before its last component ("/" for a name at the
// root, nothing for a bare name). Trailing slashes are not components.
std::string parent_of(const std::string& path);

// folder and name joined by one "/" (none added when folder ends in one or is empty).
std::string join_path(std::string_view folder, std::string_view name);

// Whether the system's status query on path succeeds, following symbolic links. A path
// with a NUL byte does not exist.
bool path_exists(const std::string& path);

// Who may enter a folder that create_dir_all makes: everyone the umask lets in, or the user
// alone (0700, as the XDG base directory rules ask of the application's own folders).
enum class FolderAccess { Umask, UserOnly };

// mkdir -p: creates the folder and every missing ancestor (0777 before the umask, or 0700);
// an existing folder is no error and keeps its permissions.
Status create_dir_all(const std::string& path, FolderAccess access = FolderAccess::Umask);

// An application folder of the user's own: created 0700 with its missing ancestors, and,
// when it exists already and is the user's, closed to the group and others. The error text
// says why it could not be made so.
Status make_private_dir(const std::string& path);

}  // namespace brindlex
