#pragma once

#include <span>
#include <string_view>

#include "shell/command.h"

namespace brindlex {

struct ManagedStates;

// A table row's body: it finds its service's own state in states and runs the command on it.
using CommandBody = CommandOutcome (*)(ManagedStates& states, CommandContext& ctx, ArgReader& args);

struct CommandEntry {
  std::string_view name;
  CommandBody body;
};

// The command table, in the order the dispatcher compares names.
std::span<const CommandEntry> command_table();

// Starts the named command as a task on the runtime and returns true, or returns false
// (without replying) when no command has that name. Never blocks: it only compares names.
bool dispatch_command(CommandRequest&& request, const CommandEnv& env);

}  // namespace brindlex
