// The inotify watcher and the vault watcher commands against real inotify.
#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "command_harness.h"
#include "inotify_watches.h"
#include "platform/file_watcher.h"
#include "temp_dir.h"
#include "workspace/fs_watch.h"

extern char** environ;

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandHarness;

constexpr char kEvent[] = "fs:vault-changed";
constexpr char kQuietMarker[] = "quiet-marker.md";

using testing::inotify_watches_in_use;
using testing::TempDir;

void write_file(const std::string& path, const std::string& content = "x") {
  std::ofstream(path, std::ios::binary) << content;
}

// Collects what a watcher reports.
class Recorder {
 public:
  FileWatcher::Callback callback() {
    return [this](const FsNotification& n) {
      std::lock_guard lock(mutex_);
      seen_.push_back(n);
      changed_.notify_all();
    };
  }
  // Waits for an event of that kind on that path.
  bool wait_for(FsEventKind kind, const std::string& path,
                std::optional<ModifyKind> modify = std::nullopt) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return has(kind, path, modify); });
  }
  bool has(FsEventKind kind, const std::string& path,
           std::optional<ModifyKind> modify = std::nullopt) {
    for (const FsNotification& n : seen_) {
      if (n.is_error || n.event.kind != kind) continue;
      if (modify && n.event.modify != *modify) continue;
      for (const auto& p : n.event.paths)
        if (p == path) return true;
    }
    return false;
  }
  bool has_anything_below(const std::string& folder) {
    std::lock_guard lock(mutex_);
    for (const FsNotification& n : seen_)
      for (const auto& p : n.event.paths)
        if (p.starts_with(folder + "/")) return true;
    return false;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FsNotification> seen_;
};

TEST(InotifyWatcher, ReportsKindsWithPaths) {
  TempDir dir;
  write_file(dir.at("old.md"));
  Recorder recorder;
  auto watcher = create_inotify_watcher(recorder.callback());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch(dir.str(), WatchMode::Recursive));

  write_file(dir.at("a.md"), "text");
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Create, dir.at("a.md")));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Modify, dir.at("a.md"), ModifyKind::Data));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Access, dir.at("a.md")));
  ::chmod(dir.at("a.md").c_str(), 0600);
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Modify, dir.at("a.md"), ModifyKind::Metadata));
  fs::rename(dir.at("old.md"), dir.at("new.md"));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Modify, dir.at("old.md"), ModifyKind::Name));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Modify, dir.at("new.md"), ModifyKind::Name));
  fs::remove(dir.at("a.md"));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Remove, dir.at("a.md")));

  // Listing a watched folder reports nothing.
  const auto before = recorder.size();
  for (auto& entry : fs::directory_iterator(dir.str())) (void)entry;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.size(), before);
}

TEST(InotifyWatcher, NewFoldersBelowARecursiveWatch) {
  TempDir dir;
  Recorder recorder;
  auto watcher = create_inotify_watcher(recorder.callback());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(dir.str(), WatchMode::Recursive));

  // Made in one go: the deeper folders and the file exist before their parents are watched,
  // and the scan after each watch finds them.
  fs::create_directories(dir.at("a/b/c"));
  write_file(dir.at("a/b/c/early.md"));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Create, dir.at("a/b/c/early.md")));
  write_file(dir.at("a/b/c/later.md"));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Create, dir.at("a/b/c/later.md")));

  // A folder moved within the tree reports under its new path.
  fs::rename(dir.at("a"), dir.at("moved"));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Modify, dir.at("moved"), ModifyKind::Name));
  write_file(dir.at("moved/b/c/after-move.md"));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Create, dir.at("moved/b/c/after-move.md")));
}

TEST(InotifyWatcher, NonRecursiveSeesDirectEntriesOnly) {
  TempDir dir;
  fs::create_directories(dir.at("sub"));
  Recorder recorder;
  auto watcher = create_inotify_watcher(recorder.callback());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(dir.str(), WatchMode::NonRecursive));
  EXPECT_EQ(inotify_watches_in_use(), 1);
  write_file(dir.at("sub/deep.md"));
  fs::create_directories(dir.at("new"));
  write_file(dir.at("new/deep.md"));
  write_file(dir.at("top.md"));
  EXPECT_TRUE(recorder.wait_for(FsEventKind::Create, dir.at("top.md")));
  EXPECT_FALSE(recorder.has_anything_below(dir.at("sub")));
  EXPECT_FALSE(recorder.has_anything_below(dir.at("new")));
}

TEST(InotifyWatcher, ErrorsUnwatchAndDestruction) {
  TempDir dir;
  Recorder recorder;
  std::unique_ptr<FileWatcher> watcher;
  {
    auto created = create_inotify_watcher(recorder.callback());
    ASSERT_TRUE(created);
    watcher = std::move(*created);
  }
  const Status missing = watcher->watch(dir.at("gone"), WatchMode::Recursive);
  EXPECT_EQ(missing.error(), "No path was found. about [\"" + dir.at("gone") + "\"]");
  EXPECT_EQ(watcher->unwatch(dir.str()).error(), "No watch was found.");

  fs::create_directories(dir.at("x/y"));
  ASSERT_TRUE(watcher->watch(dir.str(), WatchMode::Recursive));
  EXPECT_EQ(inotify_watches_in_use(), 3);
  EXPECT_TRUE(watcher->unwatch(dir.str()));
  EXPECT_EQ(inotify_watches_in_use(), 0);
  write_file(dir.at("x/after-unwatch.md"));

  ASSERT_TRUE(watcher->watch(dir.str(), WatchMode::Recursive));
  watcher.reset();
  write_file(dir.at("x/after-destroy.md"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.size(), 0u);
}

// Runs this test binary again inside a new user namespace, whose own inotify watch limit
// can be lowered without touching the machine's.
TEST(InotifyWatcher, WatchLimitLeavesNothingBehind) {
  if (const char* marker = std::getenv("BRINDLEX_WATCH_LIMIT_MARKER")) {
    write_file(marker, "started");
    {
      std::ofstream limit("/proc/sys/user/max_inotify_watches");
      limit << 6;
    }
    TempDir dir;
    for (int i = 0; i < 9; ++i) fs::create_directories(dir.at("big/f" + std::to_string(i)));
    fs::create_directories(dir.at("small/one"));
    Recorder recorder;
    auto watcher = create_inotify_watcher(recorder.callback());
    ASSERT_TRUE(watcher);
    const Status refused = (*watcher)->watch(dir.at("big"), WatchMode::Recursive);
    EXPECT_EQ(refused.error(), "OS file watch limit reached.");
    EXPECT_EQ(inotify_watches_in_use(), 0);
    EXPECT_EQ((*watcher)->unwatch(dir.at("big")).error(), "No watch was found.");
    EXPECT_TRUE((*watcher)->watch(dir.at("small"), WatchMode::Recursive));
    EXPECT_EQ(inotify_watches_in_use(), 2);
    watcher = fail("dropped");

    CommandHarness harness;
    const auto reply = harness.call("fs_watch_vault", Json{{"targetPath", dir.at("big")}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "OS file watch limit reached.");
    EXPECT_TRUE(harness.states->fs_watcher.watchers.empty());
    EXPECT_EQ(inotify_watches_in_use(), 0);
    return;
  }

  TempDir scratch;
  const std::string marker = scratch.at("marker");
  const std::string filter = "--gtest_filter=InotifyWatcher.WatchLimitLeavesNothingBehind";
  std::vector<std::string> args = {"unshare", "-U", "-r", "/proc/self/exe", filter};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("BRINDLEX_WATCH_LIMIT_MARKER=" + marker);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // /proc/self/exe must name this binary in the child: resolve it here.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  argv[3] = const_cast<char*>(self.c_str());
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Without user namespaces the limit could only be lowered for the whole machine, which
  // would break whatever else runs on it. Where the suite must cover everything (CI sets
  // BRINDLEX_CI), that is a failure; elsewhere a skip, which ctest lists as not run.
  if (!fs::exists(marker)) {
    if (std::getenv("BRINDLEX_CI"))
      FAIL() << "no user namespaces here (unshare -U -r): the watch limit goes untested";
    GTEST_SKIP() << "no user namespaces here (unshare -U -r): the watch limit goes untested";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class VaultWatchTest : public ::testing::Test {
 protected:
  VaultWatchTest() {
    // The real inotify watcher, whose notifications are also recorded once the vault watch
    // has handled them: what the watch made of every change up to one is then known.
    harness_.states->fs_watcher.make_watcher = [this](FileWatcher::Callback vault_watch) {
      return create_inotify_watcher([this, vault_watch](const FsNotification& notification) {
        vault_watch(notification);
        handled_.callback()(notification);
      });
    };
  }
  ~VaultWatchTest() override { harness_.states->fs_watcher.watchers.clear(); }
  bool watch(const std::string& path) {
    return harness_.call("fs_watch_vault", Json{{"targetPath", path}}).text == "true";
  }
  bool unwatch(const std::string& path) {
    return harness_.call("fs_unwatch_vault", Json{{"targetPath", path}}).text == "true";
  }
  // Nothing was emitted for the changes made so far. A change of permissions of a file in
  // the vault (which emits nothing itself) comes after them; once the vault watch has handled
  // it, it has handled every one before it.
  // The marker is made before the vault is watched.
  bool quiet(const std::string& vault) {
    const std::string marker = vault + "/" + kQuietMarker;
    marker_mode_ = marker_mode_ == 0600 ? 0640 : 0600;
    ::chmod(marker.c_str(), marker_mode_);
    const bool handled = handled_.wait_for(FsEventKind::Modify, marker, ModifyKind::Metadata);
    handled_.clear();
    return handled && harness_.app->count(kEvent) == 0;
  }
  TempDir dir_;
  CommandHarness harness_;
  Recorder handled_;
  mode_t marker_mode_ = 0;
};

TEST_F(VaultWatchTest, IgnoredFoldersAndMetadataStayQuietARenameEmits) {
  fs::create_directories(dir_.at("node_modules/pkg"));
  fs::create_directories(dir_.at("notes/.git/objects"));
  write_file(dir_.at("notes/a.md"));
  write_file(dir_.at(kQuietMarker));
  ASSERT_TRUE(watch(dir_.str()));

  write_file(dir_.at("node_modules/pkg/index.js"));
  write_file(dir_.at("notes/.git/objects/abc"));
  fs::create_directories(dir_.at("notes/.git/refs"));
  ::chmod(dir_.at("notes/a.md").c_str(), 0600);
  EXPECT_TRUE(quiet(dir_.str()));

  fs::rename(dir_.at("notes/a.md"), dir_.at("notes/b.md"));
  EXPECT_TRUE(harness_.app->wait_for_count(kEvent, 1));
  EXPECT_EQ(harness_.app->events_named(kEvent)[0].payload, "null");
}

// Vaults that live below folders whose names are ignored inside a vault.
TEST_F(VaultWatchTest, VaultBelowAnIgnoredNameEmits) {
  for (const std::string parent : {"dev", "build", ".local/share"}) {
    const std::string vault = dir_.at(parent + "/notes");
    fs::create_directories(vault + "/node_modules/pkg");
    fs::create_directories(vault + "/a/.git");
    write_file(vault + "/" + kQuietMarker);
    ASSERT_TRUE(watch(vault)) << parent;

    write_file(vault + "/node_modules/pkg/index.js");
    write_file(vault + "/a/.git/y");
    EXPECT_TRUE(quiet(vault)) << parent;

    write_file(vault + "/a/note.md");
    EXPECT_TRUE(harness_.app->wait_for_count(kEvent, 1)) << parent;
    ASSERT_TRUE(unwatch(vault));
    harness_.app->clear_events();
  }
}

TEST_F(VaultWatchTest, TwoKeysForOneFolderAndUnwatch) {
  ASSERT_TRUE(watch(dir_.str()));
  ASSERT_TRUE(watch(dir_.str() + "/"));
  EXPECT_EQ(harness_.states->fs_watcher.watchers.size(), 2u);
  write_file(dir_.at("one.md"));
  EXPECT_TRUE(harness_.app->wait_for_count(kEvent, 2));

  ASSERT_TRUE(unwatch(dir_.str()));
  ASSERT_TRUE(unwatch(dir_.str() + "/"));
  // Nothing is left to report a change: no watcher, no inotify watch.
  EXPECT_TRUE(harness_.states->fs_watcher.watchers.empty());
  EXPECT_EQ(inotify_watches_in_use(), 0);
  harness_.app->clear_events();
  write_file(dir_.at("two.md"));
  EXPECT_EQ(harness_.app->count(kEvent), 0u);
}

TEST_F(VaultWatchTest, DeletedFolderKeepsItsKey) {
  const std::string vault = dir_.at("vault");
  fs::create_directories(vault);
  ASSERT_TRUE(watch(vault));
  fs::remove_all(vault);
  EXPECT_TRUE(harness_.app->wait_for_count(kEvent, 1));
  EXPECT_FALSE(watch(vault));
  fs::create_directories(vault);
  EXPECT_TRUE(watch(vault));
  EXPECT_EQ(harness_.states->fs_watcher.watchers.size(), 1u);
  EXPECT_TRUE(unwatch(vault));
}

}  // namespace
}  // namespace brindlex
