#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brindlex {

inline constexpr std::string_view kAppIdentifier = "com.brindlex.app";

// $XDG_DATA_HOME/{identifier} when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/{identifier}; nothing when neither gives a folder.
std::optional<std::filesystem::path> app_data_dir_for(std::string_view identifier);

}  // namespace brindlex
