#pragma once

#include "shell/command.h"

namespace brindlex {

// The one entry of every page call: names beginning "plugin:" go to the plugin layer, every
// other name to dispatch_command. Replies "Command {} not found" for an unknown name, and
// refuses a payload nested deeper than kMaxJsonDepth before any command sees it.
void handle_page_call(CommandRequest request, const CommandEnv& env);

}  // namespace brindlex
