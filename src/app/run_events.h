#pragma once

#include "shell/shell_hooks.h"

namespace brindlex {

class AppHandle;
struct ManagedStates;

// Exit kills every terminal session; a destroyed window kills the sessions it created; a
// reopen with no visible window opens a secondary window.
void handle_run_event(AppHandle& app, ManagedStates& states, const RunEvent& event);

}  // namespace brindlex
