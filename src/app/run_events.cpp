#include "app/run_events.h"

#include "app/managed_states.h"
#include "app/menu.h"
#include "workspace/terminal.h"

namespace brindlex {

void handle_run_event(AppHandle& app, ManagedStates& states, const RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::Exit:
      (void)kill_all_sessions(states.terminal);
      break;
    case RunEventKind::WindowDestroyed:
      (void)kill_window_sessions(states.terminal, event.window_label);
      break;
    case RunEventKind::Reopen:
      if (!event.has_visible_windows) open_new_window(app, states);
      break;
    default:
      break;  // an exit request is not held back
  }
}

}  // namespace brindlex
