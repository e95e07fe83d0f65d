#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_config.h"
#include "app/managed_states.h"
#include "base/result.h"
#include "shell/shell_hooks.h"
#include "shell/webview_shell.h"

namespace brindlex {

// What the application registers with the shell, in the fixed order of start-up. A slot
// whose component has not landed stays empty.
struct AppAssembly {
  // 1. Plugins: the plugin layer, built at start_app from the configuration.
  // 2. The media-capture policy of every web view.
  MediaPermissionPolicy media_policy;
  // 3. The managed states are created by run_app itself.
  // 4. The menu bar, in place of the shell's default menu, and the menu-event handlers.
  MenuBuilder menu_builder;
  std::vector<MenuEventHandler> menu_event_handlers;
  // 5. The command handler is handle_page_call; then the set-up hook.
  SetupHook setup_hook;
  // The run-event handler of the event loop.
  RunEventHandler run_event_handler;
};

// The application's own registrations.
AppAssembly application_assembly(ManagedStates& states);

inline constexpr std::size_t kConfigurationStackBytes = 8 * 1024 * 1024;

// Runs work on a new thread with an 8 MiB stack and waits for it. Fails with "unable to
// create thread with 8MiB stack: {system error}" when the thread cannot be started.
Status run_on_configuration_thread(const std::function<void()>& work);

// Start-up from the assembly on: builds the shell from the configuration, runs its event loop
// and, at the ready event, creates the configured windows, runs the set-up hook and hands
// Ready to the run-event handler; page calls that arrive before that are held and dispatched
// afterwards, in order. Returns the loop's exit status. A failure on the way writes its
// message to stderr and ends the process.
int start_app(WebViewShell& shell, AppAssembly assembly, ManagedStates& states,
              const GeneratedContext& context);

// The application entry: assembles the shell, builds the compiled configuration on its own
// thread, then start_app. Never returns.
[[noreturn]] void run_app(WebViewShell& shell);

}  // namespace brindlex
