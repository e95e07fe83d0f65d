#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/app_paths.h"
#include "shell/command.h"

namespace brindlex {

// One grant of an allowed command key.
struct CapabilityGrant {
  bool local = true;                          // for pages the shell serves itself
  std::vector<std::string> window_patterns;   // globs over the calling window's label
  std::vector<std::string> webview_patterns;  // globs over the calling web view's label
};

// The allow and deny lists of a scope; each entry is a JSON object ({"path"} or {"url"}).
struct CapabilityScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// The permission set for the page's "plugin:" calls. Built once, read-only afterwards.
struct UiCapability {
  std::map<std::string, std::vector<CapabilityGrant>> allowed;  // by full command key
  std::map<std::string, std::vector<CapabilityGrant>> denied;
  std::map<std::string, CapabilityScope> command_scopes;
  std::map<std::string, CapabilityScope> global_scopes;  // by module name ("fs", "opener")
};

// The compiled permission set: 123 command keys, each granted to every window of the shell's
// own pages, and the global scopes of the file-access and URL-opener plugins.
UiCapability build_ui_capability();

// Checks one page call: success, or "Command {name} not allowed by ACL" when the name is no
// "plugin:{module}|{command}" key that is granted for this page and window.
Status check_plugin_access(const UiCapability& capability, std::string_view command,
                           std::string_view window_label, PageOrigin origin);

// Glob over a label: "*" matches any run of characters, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);

// Where the system's own walk of an absolute path leads, name by name as the kernel takes
// it: a symbolic link is followed where it is met (a dangling one to where it points), and
// ".." goes to the parent of the folder reached so far, so "link/.." is the parent of the
// link's target. A name that does not exist is taken as the folder a recursive mkdir would
// make there: the names below it do not exist either, and a ".." climbs back out of it into
// folders that do, whose links are followed again. A plain call fails at such a name anyway;
// a recursive mkdir makes every one of them.
struct PathWalk {
  std::filesystem::path reached;            // where the whole path leads
  std::vector<std::filesystem::path> made;  // the missing names on the way, where they lie
};
// Nothing for a loop of links (more than 40 in one walk, as the kernel allows).
std::optional<PathWalk> walk_path(const std::filesystem::path& path);

// What a call does with its path: reaches it, or also makes every missing folder on the way.
enum class FsReach { Path, MakeParents };

// Whether the file scope lets a call reach path, which must be absolute. The path is judged
// as written (made lexically normal) and where walk_path says it leads, so neither ".." nor
// a link can lead out of the scope; with MakeParents every folder the call would make must
// lie inside too, or be one of the folders that lead to an application folder. "*" matches within
// one name, "**" any number of names; names beginning with "." match like any other.
bool fs_scope_allows(const CapabilityScope& scope, const AppFolders& folders,
                     const std::filesystem::path& path, FsReach reach = FsReach::Path);

// mkdir -p that makes the prefixes of path as written, one after another, so that it makes
// exactly the folders walk_path names: the parents with mode 0777, the last with mode (both
// before the umask). A folder that exists already, also through a link, is no error.
Status make_folder_path(const std::filesystem::path& path, unsigned mode);

// Whether the URL-opener scope lets a call open url: an entry {"url": pattern} matches when
// the whole URL matches the glob, "*" standing for any run of characters.
bool opener_scope_allows(const CapabilityScope& scope, std::string_view url);

}  // namespace brindlex
