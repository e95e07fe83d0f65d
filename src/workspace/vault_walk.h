#pragma once

// The file-name search without ripgrep: a walk of the vault's folders.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "workspace/fs_search.h"

namespace brindlex {

// Entry names the fallback walk never enters or lists (exact, case-sensitive).
const std::unordered_set<std::string>& walk_ignored_names();

// Walks folder depth first (root is the vault path that relative paths are taken from) and
// appends the files whose score is 1 or more, or with no terms the first 50 files. Enters
// no further folder once more than 999 hits are held. Follows symbolic links, but enters
// each folder (by device and inode) once, so link cycles end.
void walk_vault_files(const std::string& root, const std::string& folder,
                      const std::unordered_set<std::string>& ignored, std::string_view query_lower,
                      const std::vector<std::string>& terms,
                      std::vector<ScoredFileResult>& results);

}  // namespace brindlex
