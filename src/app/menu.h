#pragma once

#include <string_view>

#include "app/app_config.h"
#include "base/result.h"
#include "shell/shell_hooks.h"

namespace brindlex {

class AppHandle;
struct ManagedStates;

inline constexpr std::string_view kNewWindowItemId = "brindlex_new_window";

// The application's menu bar in the places Linux users look: File (ending in Quit), Edit,
// View, Window and Help (About), each title with its mnemonic, and one New Window item shown
// in File and in Window. A new standard item is a row of the table in shell/menu_model.cpp;
// placing it, or an item of ours, is this function's job.
Result<MenuNode> build_app_menu(AppHandle& app, const PackageInfo& package);

// New Window opens the next numbered secondary window; any other item does nothing.
void handle_menu_event(AppHandle& app, ManagedStates& states, std::string_view item_id);

// Opens the next numbered secondary window; one that cannot be opened is given up silently.
void open_new_window(AppHandle& app, ManagedStates& states);

}  // namespace brindlex
