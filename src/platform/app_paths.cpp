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

}  // namespace brindlex
