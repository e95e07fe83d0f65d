#include "workspace/fs_watch.h"

#include <cstdlib>

#include "base/environment.h"
#include "base/file_system.h"
#include "base/text.h"
#include "shell/app_handle.h"
#include "workspace/fs_bridge.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;

constexpr auto kThrottle = 250ms;

// Path components whose changes the page does not care about (build output, tool caches,
// system folders), compared whole and byte for byte.
constexpr std::string_view kWatchIgnoredNames[] = {
    ".git",        "node_modules",  "target",         ".next",   "dist",      "build",
    "out",         ".vite",         ".turbo",         ".cache",  ".venv",     "venv",
    "__pycache__", ".pytest_cache", ".vscode-server", ".hermes", ".brindlex", ".cargo",
    ".rustup",     ".local",        "proc",           "sys",     "dev",       "run"};

bool is_ignored_name(std::string_view component) {
  for (std::string_view name : kWatchIgnoredNames)
    if (component == name) return true;
  return false;
}

// Whether a normal component of the path (not the root, "." or "..") is an ignored name.
// The names are ASCII, so a component that is not valid UTF-8 never equals one.
bool has_ignored_component(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != "." && component != ".." && is_ignored_name(component))
      return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// The part of an event path below the watched folder. The watcher builds event paths from
// the folder exactly as it was given, so this is a textual prefix; a path that does not
// begin with the folder is examined whole.
std::string_view below_folder(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return path;
  const std::string_view rest = path.substr(folder.size());
  if (folder.back() == '/' || rest.empty() || rest.front() == '/') return rest;
  return path;  // "/data/vault2" is not below "/data/vault"
}

bool is_relevant_kind(const FsEvent& event) {
  switch (event.kind) {
    case FsEventKind::Create:
    case FsEventKind::Remove:
      return true;
    case FsEventKind::Modify:
      return event.modify != ModifyKind::Metadata;
    case FsEventKind::Any:
    case FsEventKind::Access:
    case FsEventKind::Other:
      return false;
  }
  return false;
}

}  // namespace

VaultWatchCallback::VaultWatchCallback(std::shared_ptr<AppHandle> app_handle,
                                       std::string watched_folder, MonotonicClock monotonic_clock)
    : app(std::move(app_handle)),
      folder(std::move(watched_folder)),
      clock(std::move(monotonic_clock)),
      last_emission(clock() - 1s) {}

WatchMode vault_watch_mode(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.empty() || path == "/home" || path.ends_with("\\Ubuntu")) return WatchMode::NonRecursive;
  if (const std::optional<std::string> home_value = process_environment_variable("HOME")) {
    std::string_view home(*home_value);
    while (!home.empty() && home.back() == '/') home.remove_suffix(1);
    if (!home.empty() && path == home) return WatchMode::NonRecursive;
  }
  return WatchMode::Recursive;
}

void on_vault_fs_event(VaultWatchCallback& watch, const FsNotification& notification) {
  if (notification.is_error) return;
  const FsEvent& event = notification.event;
  if (!is_relevant_kind(event) || event.paths.empty()) return;
  for (const std::string& path : event.paths)
    if (has_ignored_component(below_folder(path, watch.folder))) return;
  {
    std::lock_guard lock(watch.mutex);
    const auto now = watch.clock();
    if (now - watch.last_emission < kThrottle) return;
    watch.last_emission = now;
  }
  watch.app->emit("fs:vault-changed", "null");
}

CommandOutcome fs_watch_vault(FsWatcherState& state, CommandContext& ctx, ArgReader& args) {
  const auto target_path = args.required<std::string>("targetPath");
  if (args.failed()) return args.outcome();

  const std::string path = normalize_bridge_path(target_path);
  if (!path_exists(path)) return CommandOutcome::success_text("false");

  std::lock_guard lock(state.mutex);
  if (state.watchers.contains(target_path)) return CommandOutcome::success_text("true");

  auto callback = std::make_shared<VaultWatchCallback>(ctx.app, path, state.clock);
  auto watcher = state.make_watcher([callback](const FsNotification& notification) {
    on_vault_fs_event(*callback, notification);
  });
  if (!watcher) return CommandOutcome::failure(watcher.error());
  const Status started = (*watcher)->watch(path, vault_watch_mode(path));
  if (!started) return CommandOutcome::failure(started.error());
  state.watchers.emplace(target_path, std::move(*watcher));
  return CommandOutcome::success_text("true");
}

CommandOutcome fs_unwatch_vault(FsWatcherState& state, CommandContext&, ArgReader& args) {
  const auto target_path = args.required<std::string>("targetPath");
  if (args.failed()) return args.outcome();

  std::lock_guard lock(state.mutex);
  const auto found = state.watchers.find(target_path);
  if (found == state.watchers.end()) return CommandOutcome::success_text("false");
  std::unique_ptr<FileWatcher> watcher = std::move(found->second);
  state.watchers.erase(found);
  (void)watcher->unwatch(normalize_bridge_path(target_path));
  watcher.reset();  // stops its thread, still under the lock
  return CommandOutcome::success_text("true");
}

}  // namespace brindlex
