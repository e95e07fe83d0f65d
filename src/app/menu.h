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
// in File and in Window.
Result<MenuBarSpec> build_app_menu(AppHandle& app, const PackageInfo& package);

// New Window opens the next numbered secondary window; any other item does nothing.
void handle_menu_event(AppHandle& app, ManagedStates& states, std::string_view item_id);

// Exit kills every terminal session; a destroyed window kills the sessions it created; a
// reopen with no visible window opens a secondary window.
void handle_run_event(AppHandle& app, ManagedStates& states, const RunEvent& event);

}  // namespace brindlex
