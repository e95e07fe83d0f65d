#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brindlex {

// The user's home folder as the desktop finds it: HOME when it is an absolute path, else
// the account's home in the password database; nothing when neither gives an absolute one.
// A service started with an empty environment still finds the account's folders this way.
std::optional<std::filesystem::path> home_dir();

// An XDG base folder: the variable's value when it is an absolute path, else the home
// folder joined with below_home (".local/share" for XDG_DATA_HOME); nothing without either.
std::optional<std::filesystem::path> xdg_base_dir(const char* variable,
                                                  std::string_view below_home);

// $XDG_DATA_HOME/{identifier}, else {home}/.local/share/{identifier}, by the rules above.
std::optional<std::filesystem::path> app_data_dir_for(std::string_view identifier);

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
// An XDG variable counts only when it is an absolute path; the home folder is
// home_dir()'s. A folder that neither gives is left empty.
AppFolders app_folders_for(std::string_view identifier);

}  // namespace brindlex
