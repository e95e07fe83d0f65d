#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "base/json.h"
#include "base/result.h"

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

// The application's folders behind $APPCONFIG, $APPDATA, $APPLOCALDATA, $APPCACHE, $APPLOG.
// An empty path is a folder that could not be found: it covers nothing.
struct AppFolders {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path local_data;
  std::filesystem::path cache;
  std::filesystem::path log;
};

// The XDG folders of the identifier: config $XDG_CONFIG_HOME or ~/.config, data and local
// data $XDG_DATA_HOME or ~/.local/share, cache $XDG_CACHE_HOME or ~/.cache, log
// $XDG_STATE_HOME or ~/.local/state, then "/{identifier}" ("/{identifier}/logs" for the log).
// An XDG variable counts only when it is an absolute path; the home folder is the path
// service's (app_paths.h). A folder that neither gives is left empty.
AppFolders app_folders_for(std::string_view identifier);

// Whether the file scope lets a call reach path, which must be absolute. The path is judged
// as written (made lexically normal) and as the system resolves it (symbolic links followed
// as far as they exist), so neither ".." nor a link can lead out of the scope. "*" matches
// within one name, "**" any number of names; names beginning with "." match like any other.
bool fs_scope_allows(const CapabilityScope& scope, const AppFolders& folders,
                     const std::filesystem::path& path);

// Whether the URL-opener scope lets a call open url: an entry {"url": pattern} matches when
// the whole URL matches the glob, "*" standing for any run of characters.
bool opener_scope_allows(const CapabilityScope& scope, std::string_view url);

}  // namespace brindlex
