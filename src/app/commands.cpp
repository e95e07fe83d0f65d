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

// The 36 commands, in the order the dispatcher compares their names.
constexpr CommandEntry kCommands[] = {
    {"fs_read_dir", fs_read_dir},
    {"fs_read_file", fs_read_file},
    {"fs_write_file", fs_write_file},
    {"fs_create_dir", fs_create_dir},
    {"fs_delete_item", fs_delete_item},
    {"fs_move_item", fs_move_item},
    {"fs_watch_vault", fs_watch_vault},
    {"fs_unwatch_vault", fs_unwatch_vault},
    {"fs_search_vault_files", fs_search_vault_files},
    {"fs_get_wsl_info", fs_get_wsl_info},
    {"terminal_create_session", terminal_create_session},
    {"terminal_kill_session", terminal_kill_session},
    {"terminal_kill_all_sessions", terminal_kill_all_sessions},
    {"terminal_rename_session", terminal_rename_session},
    {"terminal_send_input", terminal_send_input},
    {"terminal_resize", terminal_resize},
    {"bxagent_run_request", bxagent_run_request},
    {"bxagent_abort_run", bxagent_abort_run},
    {"auth_get_tokens", auth_get_tokens},
    {"auth_set_tokens", auth_set_tokens},
    {"auth_clear_tokens", auth_clear_tokens},
    {"gateway_get_key", gateway_get_key},
    {"gateway_set_key", gateway_set_key},
    {"gateway_clear_key", gateway_clear_key},
    {"gateway_get_port", gateway_get_port},
    {"gateway_set_port", gateway_set_port},
    {"installer_check_command", installer_check_command},
    {"installer_run_install", installer_run_install},
    {"installer_write_log", installer_write_log},
    {"installer_get_diagnostics", installer_get_diagnostics},
    {"ports_list", ports_list},
    {"ports_stop", ports_stop},
    {"ports_open_external", ports_open_external},
    {"window_create", window_create},
    {"window_list_labels", window_list_labels},
    {"window_set_title", window_set_title},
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
  CommandContext ctx{*env.states, env.app, request.window_label, *env.runtime,
                     std::move(request.reply)};
  CommandOutcome outcome = entry.body(ctx, args);
  switch (outcome.kind()) {
    case CommandOutcome::Kind::Success:
      ctx.reply(CommandReply{true, outcome.text()});
      break;
    case CommandOutcome::Kind::Failure:
      ctx.reply(CommandReply{false, outcome.text()});
      break;
    case CommandOutcome::Kind::Deferred:
      break;
  }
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
