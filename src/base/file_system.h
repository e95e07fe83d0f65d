#pragma once

#include <string>

#include "base/result.h"

namespace brindlex {

// Whether path holds a NUL byte, which no system call can take.
bool has_nul(const std::string& path);

// The folder part of a path: everything before its last component ("/" for a name at the
// root, nothing for a bare name). Trailing slashes are not components.
std::string parent_of(const std::string& path);

// Whether the system's status query on path succeeds, following symbolic links. A path
// with a NUL byte does not exist.
bool path_exists(const std::string& path);

// mkdir -p: creates the folder and every missing ancestor (0777 before the umask); an
// existing folder is no error.
Status create_dir_all(const std::string& path);

}  // namespace brindlex
