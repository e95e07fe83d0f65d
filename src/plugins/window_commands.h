#pragma once

#include <string_view>
#include <vector>

namespace brindlex {

// The commands of the window and webview modules. Their tables (window_plugin.cpp,
// webview_plugin.cpp) are the one list of them; the permission set grants each.
std::vector<std::string_view> window_command_names();
std::vector<std::string_view> webview_command_names();

}  // namespace brindlex
