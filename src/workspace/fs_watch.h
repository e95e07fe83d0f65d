#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file_watcher.h"
#include "shell/command.h"

namespace brindlex {

class AppHandle;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using FileWatcherFactory =
    std::function<Result<std::unique_ptr<FileWatcher>>(FileWatcher::Callback)>;

// What the callback of one vault watch holds: the application to emit to, the folder as
// it was handed to the watcher (event paths begin with it) and the time of the watch's last
// event, which starts a second before the watch was set up so that the first change is
// always reported.
struct VaultWatchCallback {
  VaultWatchCallback(std::shared_ptr<AppHandle> app, std::string folder, MonotonicClock clock);

  std::shared_ptr<AppHandle> app;
  std::string folder;
  MonotonicClock clock;
  std::mutex mutex;  // guards last_emission only; never held while emitting
  std::chrono::steady_clock::time_point last_emission;
};

// Live vault watchers by target path, exactly as the page sent it. The lock is held by
// fs_watch_vault from the lookup to the insertion and by fs_unwatch_vault from the removal
// to the watcher's destruction; watcher callbacks never take it.
struct FsWatcherState {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<FileWatcher>> watchers;
  // How watchers are made and which clock the throttle reads; tests replace them.
  FileWatcherFactory make_watcher = create_inotify_watcher;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

// Non-recursive for the root folder, "/home", a path ending in "\Ubuntu" and the value of
// HOME (trailing slashes and backslashes aside); recursive otherwise.
WatchMode vault_watch_mode(std::string_view normalized_path);

// A notification of one watch: drops errors, accesses, metadata-only changes and anything
// inside build and tool folders (".git", "node_modules" and the like) below the watched
// folder, whatever the folders above it are called, then emits
// "fs:vault-changed" at most once every 250 ms (on the leading edge; nothing is sent later
// for what was dropped). Runs on the watcher's thread.
void on_vault_fs_event(VaultWatchCallback& watch, const FsNotification& notification);

// {targetPath: string} -> true once watched (at once when that exact text is watched), false
// when the path names nothing; changes then emit "fs:vault-changed" (null) as above. Errors:
// ArgReader's; the watcher's texts ("OS file watch limit reached." and the like).
CommandOutcome fs_watch_vault(FsWatcherState& state, CommandContext& ctx, ArgReader& args);
// {targetPath: string, as sent to fs_watch_vault} -> true once that watch is stopped, false
// when there is none. Errors: ArgReader's only.
CommandOutcome fs_unwatch_vault(FsWatcherState& state, CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
