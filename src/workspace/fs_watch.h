#pragma once

namespace brindlex {

// Live vault watchers by target path.
struct FsWatcherState {};

}  // namespace brindlex
