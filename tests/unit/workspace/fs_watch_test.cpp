#include "workspace/fs_watch.h"
#include "scoped_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "command_harness.h"
#include "fake_app_handle.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandHarness;
using testing::FakeAppHandle;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr char kEvent[] = "fs:vault-changed";

FsNotification make_event(FsEventKind kind, std::vector<std::string> paths,
                          ModifyKind modify = ModifyKind::Any) {
  FsNotification n;
  n.event.kind = kind;
  n.event.modify = modify;
  n.event.paths = std::move(paths);
  return n;
}

// A clock the test moves by hand.
struct ManualClock {
  TimePoint now = TimePoint(100s);
  MonotonicClock function() {
    return [this] { return now; };
  }
};

using testing::ScopedEnv;

TEST(OnVaultFsEvent, FiltersKindsAndIgnoredFolders) {
  struct Row {
    const char* what;
    FsNotification notification;
    bool emits;
  } rows[] = {
      {"create", make_event(FsEventKind::Create, {"/v/a.md"}), true},
      {"remove", make_event(FsEventKind::Remove, {"/v/a.md"}), true},
      {"write", make_event(FsEventKind::Modify, {"/v/a.md"}, ModifyKind::Data), true},
      {"rename", make_event(FsEventKind::Modify, {"/v/a.md"}, ModifyKind::Name), true},
      {"modify any", make_event(FsEventKind::Modify, {"/v/a.md"}, ModifyKind::Any), true},
      {"modify other", make_event(FsEventKind::Modify, {"/v/a.md"}, ModifyKind::Other), true},
      {"metadata", make_event(FsEventKind::Modify, {"/v/a.md"}, ModifyKind::Metadata), false},
      {"access", make_event(FsEventKind::Access, {"/v/a.md"}), false},
      {"any", make_event(FsEventKind::Any, {"/v/a.md"}), false},
      {"other", make_event(FsEventKind::Other, {"/v/a.md"}), false},
      {"no paths", make_event(FsEventKind::Create, {}), false},
      {"error", FsNotification{true, "boom", {}}, false},
      {"node_modules", make_event(FsEventKind::Create, {"/v/node_modules/x/y.js"}), false},
      {"deep .git", make_event(FsEventKind::Create, {"/v/a/b/.git/index"}), false},
      {"the .git folder itself", make_event(FsEventKind::Remove, {"/v/.git"}), false},
      {"relative run", make_event(FsEventKind::Create, {"run/x"}), false},
      {"one path inside .git",
       make_event(FsEventKind::Modify, {"/v/notes.md", "/v/.git/HEAD"}, ModifyKind::Name), false},
      {"dist.txt", make_event(FsEventKind::Create, {"/v/dist.txt"}), true},
      {"Build", make_event(FsEventKind::Create, {"/v/Build/x"}), true},
      {"gits", make_event(FsEventKind::Create, {"/v/.gitignore"}), true},
      {"dot and dotdot", make_event(FsEventKind::Create, {"/v/./../a.md"}), true},
      {"not UTF-8",
       make_event(FsEventKind::Create, {"/v/\xFF"
                                        "dist/a"}),
       true},
  };
  for (Row& row : rows) {
    auto app = std::make_shared<FakeAppHandle>();
    VaultWatchCallback watch(app, "/v", [] { return std::chrono::steady_clock::now(); });
    on_vault_fs_event(watch, row.notification);
    EXPECT_EQ(app->count(kEvent), row.emits ? 1u : 0u) << row.what;
  }
  auto app = std::make_shared<FakeAppHandle>();
  VaultWatchCallback watch(app, "/v", [] { return std::chrono::steady_clock::now(); });
  on_vault_fs_event(watch, make_event(FsEventKind::Create, {"/v/a.md"}));
  ASSERT_EQ(app->events().size(), 1u);
  EXPECT_EQ(app->events()[0].payload, "null");
}

// The ignored names apply below the watched folder only: a vault may itself live inside a
// folder called "dev", "build" or ".local".
TEST(OnVaultFsEvent, IgnoredNamesAboveTheVaultDoNotCount) {
  struct Row {
    const char* folder;
    const char* path;
    bool emits;
  } rows[] = {
      {"/home/u/dev/notes", "/home/u/dev/notes/a.md", true},
      {"/home/u/dev/notes/", "/home/u/dev/notes/a.md", true},
      {"/home/u/work/build/notes", "/home/u/work/build/notes/sub/a.md", true},
      {"/run/media/u/stick/vault", "/run/media/u/stick/vault/a.md", true},
      {"/home/u/.local/share/vault", "/home/u/.local/share/vault/a.md", true},
      {"/home/u/dev/notes", "/home/u/dev/notes", true},  // the folder itself
      {"/home/u/dev/notes", "/home/u/dev/notes/node_modules/x.js", false},
      {"/home/u/dev/notes/", "/home/u/dev/notes/a/.git/HEAD", false},
      {"/", "/dev/null", false},
      {"/", "/home/a.md", true},
      // Not below the folder (a sibling sharing its prefix): examined whole.
      {"/home/u/dev/notes", "/home/u/dev/notes2/a.md", false},
  };
  for (const Row& row : rows) {
    auto app = std::make_shared<FakeAppHandle>();
    VaultWatchCallback watch(app, row.folder, [] { return std::chrono::steady_clock::now(); });
    on_vault_fs_event(watch, make_event(FsEventKind::Create, {row.path}));
    EXPECT_EQ(app->count(kEvent), row.emits ? 1u : 0u) << row.folder << " " << row.path;
  }
}

TEST(OnVaultFsEvent, LeadingEdgeThrottle) {
  struct Row {
    std::vector<int> at_ms;       // accepted notifications, from the watch's set-up
    std::vector<int> emitted_ms;  // those that produce an event
  } rows[] = {
      {{0, 100, 200, 300}, {0, 300}},
      {{0, 250}, {0, 250}},
      {{0, 249}, {0}},
      {{0, 249, 499}, {0, 499}},
      {{0, 1, 2, 600, 601}, {0, 600}},
  };
  for (const Row& row : rows) {
    auto app = std::make_shared<FakeAppHandle>();
    ManualClock clock;
    const TimePoint start = clock.now;
    VaultWatchCallback watch(app, "/v", clock.function());
    std::vector<int> emitted;
    for (int ms : row.at_ms) {
      clock.now = start + std::chrono::milliseconds(ms);
      const auto before = app->count(kEvent);
      on_vault_fs_event(watch, make_event(FsEventKind::Create, {"/v/a.md"}));
      if (app->count(kEvent) > before) emitted.push_back(ms);
    }
    // Nothing arrives later on behalf of what was dropped.
    clock.now += 10s;
    EXPECT_EQ(emitted, row.emitted_ms);
    EXPECT_EQ(app->count(kEvent), row.emitted_ms.size());
  }
  // Dropped kinds do not move the throttle.
  auto app = std::make_shared<FakeAppHandle>();
  ManualClock clock;
  VaultWatchCallback watch(app, "/v", clock.function());
  on_vault_fs_event(watch, make_event(FsEventKind::Access, {"/v/a.md"}));
  on_vault_fs_event(watch, make_event(FsEventKind::Create, {"/v/a.md"}));
  EXPECT_EQ(app->count(kEvent), 1u);
}

TEST(VaultWatchMode, NonRecursiveFolders) {
  ScopedEnv home("HOME", "/users/me/");
  struct Row {
    const char* path;
    WatchMode mode;
  } rows[] = {
      {"/", WatchMode::NonRecursive},
      {"//", WatchMode::NonRecursive},
      {"", WatchMode::NonRecursive},
      {"/\\/", WatchMode::NonRecursive},
      {"/home", WatchMode::NonRecursive},
      {"/home/", WatchMode::NonRecursive},
      {"/Home", WatchMode::Recursive},
      {"/homes", WatchMode::Recursive},
      {"C:\\Ubuntu", WatchMode::NonRecursive},
      {"x\\Ubuntu\\", WatchMode::NonRecursive},
      {"x\\ubuntu", WatchMode::Recursive},
      {"/Ubuntu", WatchMode::Recursive},
      {"/users/me", WatchMode::NonRecursive},
      {"/users/me//", WatchMode::NonRecursive},
      {"/users/me/vault", WatchMode::Recursive},
      {"/users", WatchMode::Recursive},
  };
  for (const Row& row : rows) EXPECT_EQ(vault_watch_mode(row.path), row.mode) << row.path;

  for (const char* value : {"/", "", "///"}) {
    ScopedEnv root_home("HOME", value);
    EXPECT_EQ(vault_watch_mode("/data/vault"), WatchMode::Recursive) << value;
    EXPECT_EQ(vault_watch_mode(""), WatchMode::NonRecursive);
  }
  {
    // Only slashes are taken off HOME.
    ScopedEnv backslash_home("HOME", "/data/vault\\");
    EXPECT_EQ(vault_watch_mode("/data/vault"), WatchMode::Recursive);
  }
  {
    ScopedEnv bad_home("HOME", "/data/\xFF");
    EXPECT_EQ(vault_watch_mode("/data/\xFF"), WatchMode::Recursive);
  }
  {
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(vault_watch_mode("/users/me"), WatchMode::Recursive);
  }
}

// Records what the commands ask of the facility.
struct FakeWatcherLog {
  std::vector<std::pair<std::string, WatchMode>> watched;
  std::vector<std::string> unwatched;
  int live = 0;
  int created = 0;
  std::optional<std::string> refuse_watch;
  std::optional<std::string> refuse_create;
  std::vector<FileWatcher::Callback> callbacks;
};

class FakeWatcher : public FileWatcher {
 public:
  explicit FakeWatcher(FakeWatcherLog& log) : log_(log) { ++log_.live; }
  ~FakeWatcher() override { --log_.live; }
  Status watch(const std::string& path, WatchMode mode) override {
    if (log_.refuse_watch) return fail(*log_.refuse_watch);
    log_.watched.emplace_back(path, mode);
    return Status::success();
  }
  Status unwatch(const std::string& path) override {
    log_.unwatched.push_back(path);
    return fail("ignored");
  }

 private:
  FakeWatcherLog& log_;
};

class WatchCommandTest : public ::testing::Test {
 protected:
  WatchCommandTest() {
    harness_.states->fs_watcher.make_watcher =
        [this](FileWatcher::Callback callback) -> Result<std::unique_ptr<FileWatcher>> {
      if (log_.refuse_create) return fail(*log_.refuse_create);
      ++log_.created;
      log_.callbacks.push_back(std::move(callback));
      return std::unique_ptr<FileWatcher>(std::make_unique<FakeWatcher>(log_));
    };
  }
  ~WatchCommandTest() override { harness_.states->fs_watcher.watchers.clear(); }
  CommandReply watch(const std::string& path) {
    return harness_.call("fs_watch_vault", Json{{"targetPath", path}});
  }
  CommandReply unwatch(const std::string& path) {
    return harness_.call("fs_unwatch_vault", Json{{"targetPath", path}});
  }
  std::size_t keys() { return harness_.states->fs_watcher.watchers.size(); }

  CommandHarness harness_;
  FakeWatcherLog log_;
  testing::TempDir temp_;
  const std::string dir_ = temp_.str();
};

TEST_F(WatchCommandTest, KeysAsSent) {
  EXPECT_EQ(watch(dir_ + "/missing").text, "false");
  EXPECT_EQ(keys(), 0u);
  EXPECT_EQ(log_.created, 0);

  EXPECT_EQ(watch(dir_).text, "true");
  EXPECT_EQ(watch(dir_).text, "true");
  EXPECT_EQ(log_.created, 1);
  // Another spelling of the folder is another key and another watcher, on the normalised path.
  EXPECT_EQ(watch("  " + dir_ + "/").text, "true");
  EXPECT_EQ(log_.created, 2);
  ASSERT_EQ(log_.watched.size(), 2u);
  EXPECT_EQ(log_.watched[1].first, dir_ + "/");
  EXPECT_EQ(log_.watched[1].second, WatchMode::Recursive);

  EXPECT_EQ(unwatch(dir_ + " ").text, "false");
  EXPECT_EQ(unwatch(dir_).text, "true");
  EXPECT_EQ(log_.unwatched, std::vector<std::string>{dir_});
  EXPECT_EQ(unwatch(dir_).text, "false");
  EXPECT_EQ(log_.live, 1);  // the first watcher is destroyed, the other lives on
  EXPECT_EQ(unwatch("  " + dir_ + "/").text, "true");
  EXPECT_EQ(log_.live, 0);
  EXPECT_EQ(keys(), 0u);
}

TEST_F(WatchCommandTest, RefusedWatchKeepsNothing) {
  log_.refuse_watch = "OS file watch limit reached.";
  const auto reply = watch(dir_);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "OS file watch limit reached.");
  EXPECT_EQ(keys(), 0u);
  EXPECT_EQ(log_.live, 0);

  log_.refuse_watch.reset();
  log_.refuse_create = "Too many open files (os error 24)";
  EXPECT_EQ(watch(dir_).text, "Too many open files (os error 24)");
  EXPECT_EQ(keys(), 0u);
}

TEST_F(WatchCommandTest, ModesAndMissingArgument) {
  const std::string ubuntu = dir_ + "/share\\Ubuntu";
  fs::create_directory(ubuntu);
  ScopedEnv home("HOME", (dir_ + "/").c_str());
  EXPECT_EQ(watch("/").text, "true");
  EXPECT_EQ(watch(ubuntu).text, "true");
  EXPECT_EQ(watch(dir_).text, "true");
  for (const auto& [path, mode] : log_.watched) EXPECT_EQ(mode, WatchMode::NonRecursive) << path;

  const auto reply = harness_.call("fs_watch_vault", std::string("{}"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text,
            "invalid args `targetPath` for command `fs_watch_vault`: command fs_watch_vault "
            "missing required key targetPath");
}

TEST_F(WatchCommandTest, FirstChangeEmitsAtOnce) {
  ASSERT_EQ(watch(dir_).text, "true");
  ASSERT_EQ(log_.callbacks.size(), 1u);
  log_.callbacks[0](make_event(FsEventKind::Create, {dir_ + "/a.md"}));
  EXPECT_EQ(harness_.app->count(kEvent), 1u);
}

}  // namespace
}  // namespace brindlex
