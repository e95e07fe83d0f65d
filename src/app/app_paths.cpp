#include "app/app_paths.h"

#include <cstdlib>

namespace brindlex {

std::optional<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share" / identifier;
  return std::nullopt;
}

}  // namespace brindlex
