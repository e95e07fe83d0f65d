#include "platform/app_paths.h"

#include <cstdlib>

#include "base/account.h"

namespace brindlex {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home);
  const auto account = account_home();
  if (!account || !account->starts_with('/')) return std::nullopt;
  return std::filesystem::path(*account);
}

std::optional<std::filesystem::path> xdg_base_dir(const char* variable,
                                                  std::string_view below_home) {
  if (const char* value = std::getenv(variable); value && value[0] == '/')
    return std::filesystem::path(value);
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / below_home;
}

std::optional<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
  const auto data = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  return *data / identifier;
}

AppFolders app_folders_for(std::string_view identifier) {
  const auto below = [identifier](std::optional<std::filesystem::path> base,
                                  std::string_view rest = {}) -> std::filesystem::path {
    if (!base) return {};
    std::filesystem::path folder = *base / identifier;
    return rest.empty() ? folder : folder / rest;
  };
  const auto data = app_data_dir_for(identifier);
  return AppFolders{below(xdg_base_dir("XDG_CONFIG_HOME", ".config")),
                    data.value_or(std::filesystem::path()), data.value_or(std::filesystem::path()),
                    below(xdg_base_dir("XDG_CACHE_HOME", ".cache")),
                    below(xdg_base_dir("XDG_STATE_HOME", ".local/state"), "logs")};
}

}  // namespace brindlex
