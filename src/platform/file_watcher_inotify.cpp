#include "platform/file_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/file_system.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/text.h"

namespace brindlex {
namespace {

// "No path was found. about [\"/a\", \"/b\"]".
std::string path_not_found_text(const std::vector<std::string>& paths) {
  std::string text(kNoPathFoundText);
  text.append(" about [");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text.append(", ");
    text.append(json_string_text(to_text_lossy(paths[i])));
  }
  text.push_back(']');
  return text;
}

// Never IN_ACCESS: every listing of a watched folder would fire it.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY |
                                     IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                     IN_CLOSE_WRITE;

bool is_below(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder.back() == '/' || path[folder.size()] == '/';
}

template <typename F>
void for_each_entry(const std::string& folder, F&& f) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    f(::dirfd(dir), entry);
  }
  ::closedir(dir);
}

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(int inotify_fd, int wake_fd, Callback callback)
      : inotify_fd_(inotify_fd), wake_fd_(wake_fd), callback_(std::move(callback)) {
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    stopping_.store(true);
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(inotify_fd_);  // drops every watch
    ::close(wake_fd_);
  }

  Status watch(const std::string& path, WatchMode mode) override {
    if (path.find('\0') != std::string::npos) return fail(kNulInPathText);
    std::lock_guard lock(mutex_);
    if (auto existing = root_ids_.find(path); existing != root_ids_.end())
      remove_root(existing->second);

    const int root = next_root_++;
    Changes changes;
    const int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), kWatchMask);
    if (wd < 0) {
      const int error = errno;
      if (error == ENOENT) return fail(path_not_found_text({path}));
      if (error == ENOSPC) return fail(std::string(kWatchLimitText));
      return fail(os_error_text(error));
    }
    record(wd, path, root, changes);
    roots_[root] = Root{path, mode};
    root_ids_[path] = root;

    if (mode == WatchMode::Recursive) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const Status added = add_below(path, {root}, changes, nullptr);
        if (!added) {
          undo(changes, root);
          return added;
        }
      }
    }
    return Status::success();
  }

  Status unwatch(const std::string& path) override {
    std::lock_guard lock(mutex_);
    const auto found = root_ids_.find(path);
    if (found == root_ids_.end()) return fail(std::string(kNoWatchFoundText));
    remove_root(found->second);
    return Status::success();
  }

 private:
  struct Root {
    std::string path;
    WatchMode mode;
  };
  struct Folder {
    std::string path;
    std::set<int> roots;  // the watches that this folder belongs to
  };
  // What one watch() call changed, so that a failure can take it back.
  struct Changes {
    std::vector<int> created;  // watch descriptors that are new
    std::vector<int> joined;   // existing descriptors that the root was added to
  };

  void record(int wd, const std::string& path, int root, Changes& changes) {
    auto [it, inserted] = folders_.try_emplace(wd);
    if (inserted) {
      it->second.path = path;
      changes.created.push_back(wd);
    }
    if (it->second.roots.insert(root).second && !inserted) changes.joined.push_back(wd);
  }

  void undo(const Changes& changes, int root) {
    for (int wd : changes.joined) folders_[wd].roots.erase(root);
    for (int wd : changes.created) {
      ::inotify_rm_watch(inotify_fd_, wd);
      folders_.erase(wd);
    }
    root_ids_.erase(roots_[root].path);
    roots_.erase(root);
  }

  void remove_root(int root) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      it->second.roots.erase(root);
      if (it->second.roots.empty()) {
        ::inotify_rm_watch(inotify_fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
    root_ids_.erase(roots_[root].path);
    roots_.erase(root);
  }

  // Watches every folder below folder (which is watched already), each before it is listed
  // so that nothing made meanwhile is missed. Folders that vanish or may not be read are
  // left out; only the watch limit and a lack of memory fail. With created set, entries
  // found are appended to it as paths.
  Status add_below(const std::string& folder, const std::set<int>& roots, Changes& changes,
                   std::vector<std::string>* created) {
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
      const std::string current = std::move(pending.back());
      pending.pop_back();
      Status status;
      for_each_entry(current, [&](int, const dirent* entry) {
        if (!status) return;
        const std::string child = join_path(current, entry->d_name);
        if (created) created->push_back(child);
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) return;
        const int wd = ::inotify_add_watch(inotify_fd_, child.c_str(),
                                           kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
          if (errno == ENOSPC)
            status = fail(std::string(kWatchLimitText));
          else if (errno == ENOMEM)
            status = fail(os_error_text(errno));
          return;  // gone, not a folder, or not readable
        }
        for (int root : roots) record(wd, child, root, changes);
        pending.push_back(child);
      });
      if (!status) return status;
    }
    return Status::success();
  }

  std::set<int> recursive_roots(const Folder& folder) const {
    std::set<int> result;
    for (int root : folder.roots) {
      const auto it = roots_.find(root);
      if (it != roots_.end() && it->second.mode == WatchMode::Recursive) result.insert(root);
    }
    return result;
  }

  // A folder that appeared below recursive watches: watch it and what is inside it.
  void adopt_folder(const std::string& path, const std::set<int>& roots,
                    std::vector<FsNotification>& out, bool report_contents) {
    const int wd =
        ::inotify_add_watch(inotify_fd_, path.c_str(), kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return;
    Changes changes;
    for (int root : roots) record(wd, path, root, changes);
    std::vector<std::string> found;
    (void)add_below(path, roots, changes, report_contents ? &found : nullptr);
    for (std::string& p : found) out.push_back(event(FsEventKind::Create, std::move(p)));
  }

  // A folder moved away: its watches would keep reporting under the old path.
  void drop_below(const std::string& path) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if ((it->second.path == path || is_below(it->second.path, path)) &&
          !root_ids_.contains(it->second.path)) {
        ::inotify_rm_watch(inotify_fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static FsNotification event(FsEventKind kind, std::string path,
                              ModifyKind modify = ModifyKind::Any) {
    FsNotification n;
    n.event.kind = kind;
    n.event.modify = modify;
    n.event.paths.push_back(std::move(path));
    return n;
  }

  void handle(const inotify_event& ev, std::vector<FsNotification>& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
      FsNotification n;
      n.event.kind = FsEventKind::Other;
      out.push_back(std::move(n));
      // Folders made while events were lost are not watched yet.
      for (const auto& [id, root] : roots_) {
        if (root.mode != WatchMode::Recursive) continue;
        Changes changes;
        (void)add_below(root.path, {id}, changes, nullptr);
      }
      return;
    }
    const auto found = folders_.find(ev.wd);
    if (found == folders_.end()) return;
    if (ev.mask & IN_IGNORED) {
      folders_.erase(found);
      return;
    }
    const Folder& folder = found->second;
    const bool named = ev.len > 0 && ev.name[0] != '\0';
    std::string path = named ? join_path(folder.path, ev.name) : folder.path;
    const bool is_folder = ev.mask & IN_ISDIR;

    if (ev.mask & IN_CREATE) {
      out.push_back(event(FsEventKind::Create, path));
      if (is_folder) {
        const auto roots = recursive_roots(folder);
        if (!roots.empty()) adopt_folder(path, roots, out, true);
      }
    } else if (ev.mask & IN_MOVED_TO) {
      out.push_back(event(FsEventKind::Modify, path, ModifyKind::Name));
      if (is_folder) {
        const auto roots = recursive_roots(folder);
        if (!roots.empty()) adopt_folder(path, roots, out, false);
      }
    } else if (ev.mask & IN_MOVED_FROM) {
      if (is_folder) drop_below(path);
      out.push_back(event(FsEventKind::Modify, std::move(path), ModifyKind::Name));
    } else if (ev.mask & (IN_DELETE | IN_DELETE_SELF)) {
      out.push_back(event(FsEventKind::Remove, std::move(path)));
    } else if (ev.mask & IN_MOVE_SELF) {
      out.push_back(event(FsEventKind::Modify, std::move(path), ModifyKind::Name));
    } else if (ev.mask & IN_MODIFY) {
      out.push_back(event(FsEventKind::Modify, std::move(path), ModifyKind::Data));
    } else if (ev.mask & IN_ATTRIB) {
      out.push_back(event(FsEventKind::Modify, std::move(path), ModifyKind::Metadata));
    } else if (ev.mask & IN_CLOSE_WRITE) {
      out.push_back(event(FsEventKind::Access, std::move(path)));
    } else if (ev.mask & IN_UNMOUNT) {
      out.push_back(event(FsEventKind::Other, std::move(path)));
    }
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    std::vector<FsNotification> out;
    while (!stopping_.load()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (stopping_.load()) return;
      if (!(fds[0].revents & POLLIN)) continue;
      for (;;) {
        const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
        if (n <= 0) break;  // EAGAIN: drained
        out.clear();
        {
          std::lock_guard lock(mutex_);
          for (ssize_t offset = 0; offset < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
            handle(*ev, out);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
        }
        for (const FsNotification& notification : out) {
          if (stopping_.load()) return;
          callback_(notification);
        }
      }
    }
  }

  const int inotify_fd_;
  const int wake_fd_;
  const Callback callback_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;               // guards the maps below; never held while the callback runs
  std::map<int, Folder> folders_;  // by watch descriptor
  std::map<int, Root> roots_;      // by root id
  std::map<std::string, int> root_ids_;
  int next_root_ = 0;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> create_inotify_watcher(FileWatcher::Callback callback) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return fail(last_os_error_text());
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const std::string error = last_os_error_text();
    ::close(inotify_fd);
    return fail(error);
  }
  try {
    return std::unique_ptr<FileWatcher>(
        std::make_unique<InotifyWatcher>(inotify_fd, wake_fd, std::move(callback)));
  } catch (const std::system_error& error) {
    // No thread to be had: the watcher was never made, so the descriptors are still ours.
    ::close(inotify_fd);
    ::close(wake_fd);
    return fail(std::string("cannot start the watcher's thread: ") + error.what());
  }
}

}  // namespace brindlex
