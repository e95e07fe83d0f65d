#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/command.h"

namespace brindlex {

// Vault path normalisation: trims Unicode white space and maps the network-share paths of
// WSL distributions ("//wsl.localhost/{distro}/..." and "//wsl$/{distro}/...", any letter
// case, backslashes read as slashes) to the Linux path after the distribution name ("/"
// when none follows). Every other path comes back trimmed and otherwise unchanged.
std::string normalize_bridge_path(std::string_view path);

// Runs file work on the blocking pool and replies with its outcome. File work may wait on
// the system for as long as the system likes (opening a FIFO for writing waits for a
// reader; a hung network mount never answers), so it never holds a worker: however many
// such calls are stuck, other commands are still answered. work must not return deferred.
void reply_from_blocking_pool(Runtime& runtime, ReplyFn reply,
                              std::function<CommandOutcome()> work);

// The file bridge commands, which do their file work on the blocking pool.
CommandOutcome fs_read_dir(CommandContext& ctx, ArgReader& args);
CommandOutcome fs_read_file(CommandContext& ctx, ArgReader& args);
CommandOutcome fs_write_file(CommandContext& ctx, ArgReader& args);
CommandOutcome fs_create_dir(CommandContext& ctx, ArgReader& args);
CommandOutcome fs_delete_item(CommandContext& ctx, ArgReader& args);
CommandOutcome fs_move_item(CommandContext& ctx, ArgReader& args);
CommandOutcome fs_get_wsl_info(CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
