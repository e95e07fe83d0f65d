#pragma once

#include "agent/bxagent.h"
#include "app/window.h"
#include "workspace/fs_watch.h"
#include "workspace/terminal.h"

namespace brindlex {

// The four managed states, constructed in this order at start-up and alive until the
// process ends. Commands reach them through CommandContext.
struct ManagedStates {
  FsWatcherState fs_watcher;
  TerminalState terminal;
  BxagentState bxagent;
  WindowManagerState window_manager;
};

}  // namespace brindlex
