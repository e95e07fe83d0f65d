#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/command.h"
#include "shell/shell_hooks.h"
#include "shell/window_settings.h"

namespace brindlex {

class AppHandle;

// Numbers the secondary windows.
struct WindowManagerState {
  std::atomic<std::uint64_t> next_window_number{1};
};

// Takes the next window number (the value before the addition); a number stays used even
// when its window cannot be created.
std::uint64_t take_window_number(WindowManagerState& state);

// A random version-4 UUID in hyphenated lower-case form.
std::string random_uuid_v4();

// Opens numbered secondary window `number`, cascaded from the focused window (else "main",
// else centred), and gives it the focus. Returns its label, or
// "Failed to create Brindlex window: {}".
Result<std::string> open_secondary_window(AppHandle& app, std::uint64_t number,
                                          const std::optional<std::string>& target,
                                          const std::optional<std::string>& title,
                                          std::optional<double> width,
                                          std::optional<double> height);

// Microphone and camera are granted without a prompt; anything else is left to the web view.
MediaPermissionDecision grant_media_permission(MediaPermissionKind kind);

// The window commands.

// {uri?: string, path?: string (uri first), title?: string, width?: number, height?: number}
// -> the new window's label "brindlex-win-{n}-{id}". Errors: ArgReader's; "Failed to create
// Brindlex window: {...}".
CommandOutcome window_create(WindowManagerState& state, CommandContext& ctx, ArgReader& args);
// No arguments -> the labels of the open windows, sorted. Never fails.
CommandOutcome window_list_labels(CommandContext& ctx, ArgReader& args);
// {label?: string ("main"), title: string} -> true once set, false as AppHandle::set_title
// says. Errors: ArgReader's; the shell's text.
CommandOutcome window_set_title(CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
