#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/command.h"

namespace brindlex {

// Vault path normalisation. A path that names an existing entry exactly as sent (lstat: a
// dangling link counts) comes back unchanged, so that "draft " is never read as "draft".
// Any other path is trimmed of Unicode white space, and the network-share paths of WSL
// distributions ("//wsl.localhost/{distro}/..." and "//wsl$/{distro}/...", any letter case,
// backslashes read as slashes) map to the Linux path after the distribution name ("/" when
// none follows). Every other path comes back trimmed and otherwise unchanged.
std::string normalize_bridge_path(std::string_view path);

// Runs file work on the blocking pool and replies with its outcome. File work may wait on
// the system for as long as the system likes (opening a FIFO for writing waits for a
// reader; a hung network mount never answers), so it never holds a worker: however many
// such calls are stuck, other commands are still answered. work must not return deferred.
// When the system gives no thread for it, the call is answered at once with the pool's
// error, "cannot start a thread for this call: {system's text}", and work is not run.
void reply_from_blocking_pool(Runtime& runtime, ReplyFn reply,
                              std::function<CommandOutcome()> work);

// The file bridge commands, which do their file work on the blocking pool. Paths go through
// normalize_bridge_path; "ArgReader's" are its argument errors, "the system's text" is
// "{system description} (os error {n})", "the NUL text" is kNulInPathText.

// {dirPath: string} -> [{name, path, isDirectory: bool}], names and paths as lossy UTF-8; a
// read that fails midway ends the list there. Errors: ArgReader's; "Directory does not
// exist: {dirPath as sent}"; the system's text.
CommandOutcome fs_read_dir(CommandContext& ctx, ArgReader& args);
// {filePath: string, encoding?: "base64" (any case)} -> the text, or the bytes in Base64.
// Errors: ArgReader's; "File does not exist: {filePath as sent}"; read_regular_file's texts
// (the bound is 1 GiB); utf8_error_text's for text that is not UTF-8.
CommandOutcome fs_read_file(CommandContext& ctx, ArgReader& args);
// {filePath: string, content: string, encoding?: "base64"} -> true; missing parent folders are
// made first, and kept when the Base64 does not decode. Errors: ArgReader's; the system's
// text; base64_decode_strict's texts; the NUL text.
CommandOutcome fs_write_file(CommandContext& ctx, ArgReader& args);
// {dirPath: string} -> true, with every missing ancestor made, also when the folder exists.
// Errors: ArgReader's; the system's text; the NUL text.
CommandOutcome fs_create_dir(CommandContext& ctx, ArgReader& args);
// {targetPath: string} -> true once removed (a folder with everything in it, links inside not
// followed), false when the path, links followed, names nothing. Errors: ArgReader's; the
// system's text.
CommandOutcome fs_delete_item(CommandContext& ctx, ArgReader& args);
// {srcPath: string, destPath: string} -> true once renamed (the missing parents of destPath
// made first), false when srcPath names nothing. Errors: ArgReader's; the system's text; the
// NUL text.
CommandOutcome fs_move_item(CommandContext& ctx, ArgReader& args);
// No arguments -> {available: false, distro: $WSL_DISTRO_NAME or "Linux", rootPath: "/",
// homePath, linuxHomePath: both $HOME or "/"}. Never fails.
CommandOutcome fs_get_wsl_info(CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
