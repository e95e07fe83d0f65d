#pragma once

#include "agent/auth.h"
#include "agent/bxagent.h"
#include "app/window.h"
#include "workspace/fs_watch.h"
#include "workspace/ports.h"
#include "workspace/terminal.h"

namespace brindlex {

// The services' states, constructed in this order at start-up and alive until the process
// ends. Each holds what its commands keep between calls and the outside things they use (the
// terminal system, the keychain, the process table); the command table hands each body its
// own part, so no service reads another's state or this aggregate.
struct ManagedStates {
  FsWatcherState fs_watcher;
  TerminalState terminal;
  BxagentState bxagent;
  CredentialState credentials;
  PortsState ports;
  WindowManagerState window_manager;
};

}  // namespace brindlex
