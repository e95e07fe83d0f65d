#include "app/commands.h"

#include <cstring>
#include <memory>

#include "agent/auth.h"
#include "agent/bxagent.h"
#include "app/managed_states.h"
#include "app/window.h"
#include "base/runtime.h"
#include "workspace/fs_bridge.h"
#include "workspace/fs_search.h"
#include "workspace/fs_watch.h"
#include "workspace/installer.h"
#include "workspace/ports.h"
#include "workspace/terminal.h"

namespace brindlex {
namespace {

// A body that needs no state of its own.
template <CommandOutcome (*Body)(CommandContext&, ArgReader&)>
CommandOutcome stateless(ManagedStates&, CommandContext& ctx, ArgReader& args) {
  return Body(ctx, args);
}

// A body on its service's part of the states.
template <auto Part, auto Body>
CommandOutcome on(ManagedStates& states, CommandContext& ctx, ArgReader& args) {
  return Body(states.*Part, ctx, args);
}

// The 36 commands, in the order the dispatcher compares their names.
constexpr CommandEntry kCommands[] = {
    {"fs_read_dir", stateless<fs_read_dir>},
    {"fs_read_file", stateless<fs_read_file>},
    {"fs_write_file", stateless<fs_write_file>},
    {"fs_create_dir", stateless<fs_create_dir>},
    {"fs_delete_item", stateless<fs_delete_item>},
    {"fs_move_item", stateless<fs_move_item>},
    {"fs_watch_vault", on<&ManagedStates::fs_watcher, fs_watch_vault>},
    {"fs_unwatch_vault", on<&ManagedStates::fs_watcher, fs_unwatch_vault>},
    {"fs_search_vault_files", stateless<fs_search_vault_files>},
    {"fs_get_wsl_info", stateless<fs_get_wsl_info>},
    {"terminal_create_session", on<&ManagedStates::terminal, terminal_create_session>},
    {"terminal_kill_session", on<&ManagedStates::terminal, terminal_kill_session>},
    {"terminal_kill_all_sessions", on<&ManagedStates::terminal, terminal_kill_all_sessions>},
    {"terminal_rename_session", on<&ManagedStates::terminal, terminal_rename_session>},
    {"terminal_send_input", on<&ManagedStates::terminal, terminal_send_input>},
    {"terminal_resize", on<&ManagedStates::terminal, terminal_resize>},
    {"bxagent_run_request", on<&ManagedStates::bxagent, bxagent_run_request>},
    {"bxagent_abort_run", on<&ManagedStates::bxagent, bxagent_abort_run>},
    {"auth_get_tokens", on<&ManagedStates::credentials, auth_get_tokens>},
    {"auth_set_tokens", on<&ManagedStates::credentials, auth_set_tokens>},
    {"auth_clear_tokens", on<&ManagedStates::credentials, auth_clear_tokens>},
    {"gateway_get_key", on<&ManagedStates::credentials, gateway_get_key>},
    {"gateway_set_key", on<&ManagedStates::credentials, gateway_set_key>},
    {"gateway_clear_key", on<&ManagedStates::credentials, gateway_clear_key>},
    {"gateway_get_port", on<&ManagedStates::credentials, gateway_get_port>},
    {"gateway_set_port", on<&ManagedStates::credentials, gateway_set_port>},
    {"installer_check_command", stateless<installer_check_command>},
    {"installer_run_install", stateless<installer_run_install>},
    {"installer_write_log", stateless<installer_write_log>},
    {"installer_get_diagnostics", stateless<installer_get_diagnostics>},
    {"ports_list", on<&ManagedStates::ports, ports_list>},
    {"ports_stop", on<&ManagedStates::ports, ports_stop>},
    {"ports_open_external", stateless<ports_open_external>},
    {"window_create", on<&ManagedStates::window_manager, window_create>},
    {"window_list_labels", stateless<window_list_labels>},
    {"window_set_title", stateless<window_set_title>},
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name.size() == name.size() &&
        std::memcmp(entry.name.data(), name.data(), name.size()) == 0)
      return &entry;
  }
  return nullptr;
}

void run_command_task(const CommandEntry& entry, CommandRequest& request, const CommandEnv& env) {
  ArgReader args(entry.name, request);
  CommandContext ctx{env.app, request.window_label, *env.runtime, std::move(request.reply)};
  send_outcome(entry.body(*env.states, ctx, args), ctx.reply);
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

bool dispatch_command(CommandRequest&& request, const CommandEnv& env) {
  const CommandEntry* entry = find_command(request.command);
  if (!entry) return false;
  auto owned = std::make_shared<CommandRequest>(std::move(request));
  env.runtime->spawn([entry, owned, env] { run_command_task(*entry, *owned, env); });
  return true;
}

}  // namespace brindlex
