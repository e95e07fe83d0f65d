#pragma once

namespace brindlex {

// Numbers the secondary windows.
struct WindowManagerState {};

}  // namespace brindlex
