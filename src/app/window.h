#pragma once

#include <atomic>
#include <cstdint>

#include "app/shell_hooks.h"

namespace brindlex {

// Numbers the secondary windows.
struct WindowManagerState {
  std::atomic<std::uint64_t> next_window_number{1};
};

// Microphone and camera are granted without a prompt; anything else is left to the web view.
MediaPermissionDecision grant_media_permission(MediaPermissionKind kind);

}  // namespace brindlex
