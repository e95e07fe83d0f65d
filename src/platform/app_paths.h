#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brindlex {

inline constexpr std::string_view kAppIdentifier = "com.brindlex.app";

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

}  // namespace brindlex
