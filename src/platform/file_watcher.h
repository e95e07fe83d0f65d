#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brindlex {

enum class WatchMode { Recursive, NonRecursive };

enum class FsEventKind { Any, Access, Create, Modify, Remove, Other };
// What a Modify event changed.
enum class ModifyKind { Any, Data, Metadata, Name, Other };

// One change: its kind and the affected paths (bytes as the file system gives them).
struct FsEvent {
  FsEventKind kind = FsEventKind::Any;
  ModifyKind modify = ModifyKind::Any;  // meaningful for Modify only
  std::vector<std::string> paths;
};

// What a watcher hands its callback: an event, or an error text.
struct FsNotification {
  bool is_error = false;
  std::string error;
  FsEvent event;
};

// Error texts of the watcher facility.
inline constexpr std::string_view kNoPathFoundText = "No path was found.";
inline constexpr std::string_view kNoWatchFoundText = "No watch was found.";
inline constexpr std::string_view kWatchLimitText = "OS file watch limit reached.";

// A file-system watcher. Abstract so that the vault watcher can be driven by a fake in tests;
// the inotify watcher below is the real one. The callback runs on the watcher's own thread,
// one notification at a time, while commands may be running; destroying the watcher stops
// that thread, and no callback runs once the destructor has returned. A watcher must not
// be destroyed from inside its own callback.
class FileWatcher {
 public:
  using Callback = std::function<void(const FsNotification&)>;

  virtual ~FileWatcher() = default;

  // Starts watching path: a recursive watch reports changes anywhere below a folder
  // (folders that appear later included), a non-recursive one changes of its direct
  // entries. On failure nothing of this watch stays in place, and the error is
  // path_not_found_text when the path does not exist, kWatchLimitText when the system's
  // watch limit is reached, or the I/O error text.
  virtual Status watch(const std::string& path, WatchMode mode) = 0;

  // Stops watching a path given to watch(); kNoWatchFoundText when it is not watched.
  virtual Status unwatch(const std::string& path) = 0;
};

// A watcher over Linux inotify with its own thread; the I/O error text when the system
// refuses an inotify instance (the per-user instance limit, for one), "cannot start the
// watcher's thread: {system's text}" when it gives no thread.
// Kinds reported: Create, Remove, Modify with Data (content written), Metadata (permissions,
// owner, times), Name (renamed from or to, one event per side), Access for a file closed
// after writing, and Other with no paths when the kernel's queue overflowed (changes were
// lost; recursive watches are rescanned so that new folders are still watched). Folders
// that appear below a recursive watch are watched as they appear; a newly created one is
// then scanned, and what was made inside it before its watch took hold is reported as
// created. Symbolic links to folders below the watched path are not followed.
Result<std::unique_ptr<FileWatcher>> create_inotify_watcher(FileWatcher::Callback callback);

}  // namespace brindlex
