#include "plugins/capability.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/os_error.h"
#include "platform/app_paths.h"
#include "plugins/window_commands.h"

namespace brindlex {
namespace {

struct ModuleCommands {
  std::string_view module;
  std::vector<std::string_view> commands;
};

// Every command the page may call, by module: the default sets of the shell's core modules
// and of the six plugins, and every window and web-view operation that we serve.
const std::vector<ModuleCommands>& granted_commands() {
  static const std::vector<ModuleCommands> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "toolkit_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      // The window and webview modules grant every command of theirs.
      {"webview", webview_command_names()},
      {"window", window_command_names()},
  };
  return table;
}

Json path_entry(std::string_view pattern) { return Json{{"path", pattern}}; }
Json url_entry(std::string_view pattern) { return Json{{"url", pattern}}; }

// Glob over plain text: "*" any run of characters ("/" included), "?" one character.
bool glob_text(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A path pattern as a list of names; the folder a variable stands for is literal.
struct PatternName {
  enum class Kind { Literal, Glob, AnyDepth } kind;
  std::string text;
};

std::vector<std::string> names_of(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path) {
    std::string name = part.string();
    if (name.empty() || name == "/") continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::filesystem::path> folder_for(std::string_view variable,
                                                const AppFolders& folders) {
  if (variable == "$APPCONFIG") return folders.config;
  if (variable == "$APPDATA") return folders.data;
  if (variable == "$APPLOCALDATA") return folders.local_data;
  if (variable == "$APPCACHE") return folders.cache;
  if (variable == "$APPLOG") return folders.log;
  return std::nullopt;
}

// Nothing when the pattern names an unknown variable or is not absolute.
std::optional<std::vector<PatternName>> compile_path_pattern(std::string_view pattern,
                                                             const AppFolders& folders) {
  std::vector<PatternName> names;
  std::string_view rest = pattern;
  if (rest.starts_with("$")) {
    const std::size_t slash = rest.find('/');
    const auto folder = folder_for(rest.substr(0, slash), folders);
    if (!folder || !folder->is_absolute()) return std::nullopt;
    for (auto& name : names_of(folder->lexically_normal()))
      names.push_back({PatternName::Kind::Literal, std::move(name)});
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  } else if (!rest.starts_with("/")) {
    return std::nullopt;
  }
  while (!rest.empty()) {
    rest.remove_prefix(rest.find_first_not_of('/') == std::string_view::npos
                           ? rest.size()
                           : rest.find_first_not_of('/'));
    if (rest.empty()) break;
    const std::size_t end = rest.find('/');
    const std::string_view name = rest.substr(0, end);
    if (name == "**")
      names.push_back({PatternName::Kind::AnyDepth, {}});
    else if (name.find_first_of("*?") != std::string_view::npos)
      names.push_back({PatternName::Kind::Glob, std::string(name)});
    else
      names.push_back({PatternName::Kind::Literal, std::string(name)});
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  return names;
}

bool match_names(const std::vector<PatternName>& pattern, std::size_t p,
                 const std::vector<std::string>& names, std::size_t n) {
  if (p == pattern.size()) return n == names.size();
  const PatternName& head = pattern[p];
  if (head.kind == PatternName::Kind::AnyDepth) {
    for (std::size_t skip = n; skip <= names.size(); ++skip)
      if (match_names(pattern, p + 1, names, skip)) return true;
    return false;
  }
  if (n == names.size()) return false;
  const bool same = head.kind == PatternName::Kind::Literal ? head.text == names[n]
                                                            : glob_text(head.text, names[n]);
  return same && match_names(pattern, p + 1, names, n + 1);
}

bool path_list_matches(const std::vector<Json>& entries, const AppFolders& folders,
                       const std::vector<std::string>& names) {
  for (const Json& entry : entries) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    const auto pattern = compile_path_pattern(entry["path"].get_ref<const std::string&>(), folders);
    if (pattern && match_names(*pattern, 0, names, 0)) return true;
  }
  return false;
}

bool path_in_scope(const CapabilityScope& scope, const AppFolders& folders,
                   const std::filesystem::path& path) {
  const auto names = names_of(path);
  return !path_list_matches(scope.deny, folders, names) &&
         path_list_matches(scope.allow, folders, names);
}

// The folders as the system resolves them, so that a folder reached through a link still
// covers its own contents.
AppFolders resolved_folders(const AppFolders& folders) {
  auto resolve = [](const std::filesystem::path& folder) -> std::filesystem::path {
    if (folder.empty()) return {};  // not known: stays so, and covers nothing
    auto walk = walk_path(folder);
    return walk ? walk->reached : folder.lexically_normal();
  };
  return {resolve(folders.config), resolve(folders.data), resolve(folders.local_data),
          resolve(folders.cache), resolve(folders.log)};
}

}  // namespace

std::optional<PathWalk> walk_path(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  // Names still to walk, the next one last. Not made lexically normal first: "link/.." is
  // the parent of the link's target, not the folder that holds the link.
  std::vector<std::string> pending = names_of(path);
  std::reverse(pending.begin(), pending.end());
  PathWalk walk{"/", {}};
  fs::path& current = walk.reached;
  // How many names at the end of current do not exist: below a missing name nothing does,
  // and a ".." climbs out of it into folders that exist again.
  std::size_t missing = 0;
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      current = current.parent_path();
      if (missing > 0) --missing;
      continue;
    }
    fs::path next = current / name;
    if (missing == 0) {
      std::error_code error;
      const auto status = fs::symlink_status(next, error);
      if (status.type() == fs::file_type::symlink) {
        // As the kernel allows: 40 links in one walk.
        if (++links > 40) return std::nullopt;
        const fs::path target = fs::read_symlink(next, error);
        if (error) return std::nullopt;
        if (target.is_absolute()) current = "/";
        const auto target_names = names_of(target);
        for (auto it = target_names.rbegin(); it != target_names.rend(); ++it)
          pending.push_back(*it);
        continue;
      }
      // A name the walk cannot see into (missing, below a file, not searchable) fails in the
      // kernel too, unless a recursive mkdir makes it first: then it is a new folder.
      if (error || status.type() == fs::file_type::not_found) missing = 1;
    } else {
      ++missing;
    }
    if (missing > 0) walk.made.push_back(next);
    current = std::move(next);
  }
  return walk;
}

Status make_folder_path(const std::filesystem::path& path, unsigned mode) {
  // Each prefix as written, in order, exactly as the kernel walks it: whatever a ".." or a
  // link in it leads to is what walk_path judged.
  std::string prefix = path.is_absolute() ? "" : ".";
  const std::vector<std::string> names = names_of(path);
  for (std::size_t i = 0; i < names.size(); ++i) {
    prefix += "/" + names[i];
    if (names[i] == "." || names[i] == "..") continue;
    const bool last = i + 1 == names.size();
    if (::mkdir(prefix.c_str(), last ? static_cast<mode_t>(mode) : 0777) == 0) continue;
    const int failure = errno;
    struct stat info {};
    if (failure == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(os_error_text(failure));
  }
  return {};
}

UiCapability build_ui_capability() {
  UiCapability capability;
  const CapabilityGrant grant{true, {"*"}, {}};
  for (const ModuleCommands& module : granted_commands())
    for (std::string_view command : module.commands)
      capability.allowed["plugin:" + std::string(module.module) + "|" + std::string(command)] = {
          grant};

  // The index patterns first, then the recursive ones; five folders therefore appear twice.
  CapabilityScope fs;
  for (std::string_view folder :
       {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"})
    fs.allow.push_back(path_entry(folder));
  for (std::string_view folder :
       {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
    fs.allow.push_back(path_entry(folder));
    fs.allow.push_back(path_entry(std::string(folder) + "/**"));
  }
  capability.global_scopes["fs"] = std::move(fs);

  CapabilityScope opener;
  for (std::string_view url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow.push_back(url_entry(url));
  capability.global_scopes["opener"] = std::move(opener);
  return capability;
}

Status check_plugin_access(const UiCapability& capability, std::string_view command,
                           std::string_view window_label, PageOrigin origin) {
  const std::string name(command);
  auto refused = [&] { return Status(fail("Command " + name + " not allowed by ACL")); };
  if (!name.starts_with("plugin:") || name.find('|') == std::string::npos) return refused();
  if (capability.denied.contains(name)) return refused();
  const auto found = capability.allowed.find(name);
  if (found == capability.allowed.end()) return refused();
  for (const CapabilityGrant& grant : found->second) {
    // Every grant here is for the shell's own pages; web-view patterns would match the
    // web view's label, which is the window's label for the one web view of a window.
    if (grant.local && origin != PageOrigin::Shell) continue;
    for (const std::string& pattern : grant.window_patterns)
      if (label_matches(pattern, window_label)) return Status::success();
    for (const std::string& pattern : grant.webview_patterns)
      if (label_matches(pattern, window_label)) return Status::success();
  }
  return refused();
}

bool label_matches(std::string_view pattern, std::string_view label) {
  return glob_text(pattern, label);
}

bool fs_scope_allows(const CapabilityScope& scope, const AppFolders& folders,
                     const std::filesystem::path& path, FsReach reach) {
  if (!path.is_absolute()) return false;
  if (!path_in_scope(scope, folders, path.lexically_normal())) return false;
  const auto walk = walk_path(path);
  if (!walk) return false;
  const AppFolders resolved = resolved_folders(folders);
  if (!path_in_scope(scope, resolved, walk->reached)) return false;
  if (reach == FsReach::MakeParents) {
    // A folder on the way to one of the application's own folders (a missing ~/.cache) may
    // be made too: it leads nowhere else.
    auto leads_to_app_folder = [&](const std::filesystem::path& made) {
      const auto names = names_of(made);
      for (const auto* folder : {&resolved.config, &resolved.data, &resolved.local_data,
                                 &resolved.cache, &resolved.log}) {
        const auto below = names_of(*folder);
        if (names.size() < below.size() && std::equal(names.begin(), names.end(), below.begin()))
          return true;
      }
      return false;
    };
    for (const auto& made : walk->made)
      if (!path_in_scope(scope, resolved, made) && !leads_to_app_folder(made)) return false;
  }
  return true;
}

bool opener_scope_allows(const CapabilityScope& scope, std::string_view url) {
  auto matches = [&](const std::vector<Json>& entries) {
    for (const Json& entry : entries) {
      if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) continue;
      if (glob_text(entry["url"].get_ref<const std::string&>(), url)) return true;
    }
    return false;
  };
  return !matches(scope.deny) && matches(scope.allow);
}

}  // namespace brindlex
