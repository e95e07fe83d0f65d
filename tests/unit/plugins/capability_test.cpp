#include "plugins/capability.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "fake_plugin_host.h"
#include "scoped_env.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

std::string refused(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

TEST(UiCapability, HoldsTheGrantedKeysAndScopesOnly) {
  const UiCapability capability = build_ui_capability();
  std::map<std::string, int> per_module;
  for (const auto& [key, grants] : capability.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    ++per_module[key.substr(7, key.find('|') - 7)];
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local) << key;
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"*"}) << key;
    EXPECT_TRUE(grants[0].webview_patterns.empty()) << key;
  }
  EXPECT_EQ(capability.allowed.size(), 123u);
  const std::map<std::string, int> expected = {
      {"app", 8},   {"dialog", 3}, {"event", 4},   {"fs", 7},      {"image", 5},
      {"menu", 22}, {"opener", 2}, {"path", 8},    {"process", 2}, {"resources", 1},
      {"shell", 1}, {"tray", 12},  {"updater", 4}, {"webview", 7}, {"window", 37}};
  EXPECT_EQ(per_module, expected);
  EXPECT_TRUE(capability.denied.empty());
  EXPECT_TRUE(capability.command_scopes.empty());
  ASSERT_EQ(capability.global_scopes.size(), 2u);

  std::vector<std::string> fs_paths;
  for (const Json& entry : capability.global_scopes.at("fs").allow)
    fs_paths.push_back(entry.at("path").get<std::string>());
  EXPECT_EQ(fs_paths,
            (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                      "$APPLOG", "$APPCONFIG", "$APPCONFIG/**", "$APPDATA",
                                      "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
                                      "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
  EXPECT_TRUE(capability.global_scopes.at("fs").deny.empty());
  std::vector<std::string> urls;
  for (const Json& entry : capability.global_scopes.at("opener").allow)
    urls.push_back(entry.at("url").get<std::string>());
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

struct AccessCase {
  std::string command;
  std::string window;
  PageOrigin origin;
  bool allowed;
};

TEST(UiCapability, ChecksEveryPluginCall) {
  const UiCapability capability = build_ui_capability();
  const std::string secondary = "brindlex-win-3-4f1c2a9e";
  const std::vector<AccessCase> cases = {
      {"plugin:fs|read_text_file", "main", PageOrigin::Shell, true},
      {"plugin:fs|mkdir", "main", PageOrigin::Shell, true},
      {"plugin:fs|write_file", "main", PageOrigin::Shell, false},
      {"plugin:fs|remove", "main", PageOrigin::Shell, false},
      {"plugin:fs|rename", "main", PageOrigin::Shell, false},
      {"plugin:window|set_size", "main", PageOrigin::Shell, false},
      {"plugin:window|set_position", "main", PageOrigin::Shell, false},
      {"plugin:window|start_dragging", "main", PageOrigin::Shell, true},
      {"plugin:window|toggle_maximize", "main", PageOrigin::Shell, true},
      {"plugin:window|start_dragging", secondary, PageOrigin::Shell, true},
      {"plugin:window|set_size", secondary, PageOrigin::Shell, false},
      {"plugin:opener|open_url", "main", PageOrigin::Shell, true},
      {"plugin:shell|open", "main", PageOrigin::Shell, true},
      {"plugin:shell|execute", "main", PageOrigin::Shell, false},
      {"plugin:updater|download_and_install", "main", PageOrigin::Shell, true},
      {"plugin:app|toolkit_version", "main", PageOrigin::Shell, true},
      {"plugin:app|app_hide", "main", PageOrigin::Shell, false},
      // Names are whole keys: other case, trailing text and a missing command are no keys.
      {"plugin:FS|read_file", "main", PageOrigin::Shell, false},
      {"plugin:fs|read_file ", "main", PageOrigin::Shell, false},
      {"plugin:fs|read_file|extra", "main", PageOrigin::Shell, false},
      {"plugin:fs", "main", PageOrigin::Shell, false},
      {"plugin:", "main", PageOrigin::Shell, false},
      // A page the shell does not serve reaches nothing, from any window.
      {"plugin:fs|read_text_file", "main", PageOrigin::Foreign, false},
      {"plugin:opener|open_url", secondary, PageOrigin::Foreign, false},
      {"plugin:app|version", "main", PageOrigin::Foreign, false},
  };
  for (const AccessCase& c : cases) {
    const Status status = check_plugin_access(capability, c.command, c.window, c.origin);
    EXPECT_EQ(status.ok(), c.allowed) << c.command << " from " << c.window;
    if (!c.allowed) {
      EXPECT_EQ(status.error(), refused(c.command));
    }
  }
}

TEST(UiCapability, SecondaryWindowsHaveTheMainWindowsRights) {
  const UiCapability capability = build_ui_capability();
  for (const auto& [key, grants] : capability.allowed) {
    for (const char* label : {"main", "brindlex-win-1-0a1b2c3d", "brindlex-win-42-ffffffff", ""})
      EXPECT_TRUE(check_plugin_access(capability, key, label, PageOrigin::Shell).ok())
          << key << " from " << label;
    EXPECT_FALSE(check_plugin_access(capability, key, "main", PageOrigin::Foreign).ok()) << key;
  }
}

TEST(UiCapability, LabelGlobs) {
  EXPECT_TRUE(label_matches("*", "main"));
  EXPECT_TRUE(label_matches("*", ""));
  EXPECT_TRUE(label_matches("brindlex-win-*", "brindlex-win-2-abc"));
  EXPECT_FALSE(label_matches("brindlex-win-*", "main"));
  EXPECT_TRUE(label_matches("ma?n", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
}

class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("capability-" + std::to_string(::getpid()));
    fs::remove_all(root);
    folders = testing::test_app_folders(root);
    for (const fs::path& folder :
         {folders.config, folders.data, folders.cache, folders.log, root / "outside"})
      fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(root); }

  bool allows(const fs::path& path) {
    return fs_scope_allows(capability.global_scopes.at("fs"), folders, path);
  }

  UiCapability capability = build_ui_capability();
  fs::path root;
  AppFolders folders;
};

TEST_F(FsScope, CoversTheFiveFoldersAndEverythingBelowThem) {
  struct Case {
    fs::path path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {folders.data, true},
      {folders.data / "notes.txt", true},
      {folders.data / "a" / "b" / "c" / "deep.json", true},
      {folders.data / ".hidden" / "x", true},
      {folders.config / "settings.json", true},
      {folders.cache, true},
      {folders.cache / "blob", true},
      {folders.log / "today.log", true},
      {folders.data / "new-folder-not-yet-made", true},
      {root / "outside" / "file", false},
      {root / "data", false},  // the parent of the app folder
      {"/etc/passwd", false},
      {"/", false},
      // The folder's name as a prefix of another name is not the folder.
      {root / "data" / "com.brindlex.app.evil" / "x", false},
      // ".." cannot climb out, however it is written.
      {folders.data / ".." / ".." / "outside" / "file", false},
      {folders.data / "sub" / ".." / "notes.txt", true},
      {"relative/notes.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allows(c.path), c.allowed) << c.path;
}

TEST_F(FsScope, ALinkInsideTheScopeDoesNotLeadOutOfIt) {
  fs::create_directory_symlink(root / "outside", folders.data / "escape");
  fs::create_symlink(root / "outside" / "secret", folders.data / "secret-link");
  EXPECT_FALSE(allows(folders.data / "escape" / "file"));
  EXPECT_FALSE(allows(folders.data / "secret-link"));
  // The system reads "escape/.." as the parent of the link's target, outside the scope.
  EXPECT_FALSE(allows(folders.data / "escape" / ".." / "file"));
  // A link that stays inside the scope is fine.
  fs::create_directories(folders.cache / "real");
  fs::create_directory_symlink(folders.cache / "real", folders.data / "to-cache");
  EXPECT_TRUE(allows(folders.data / "to-cache" / "file"));
}

TEST_F(FsScope, AnAppFolderReachedThroughALinkStillCoversItsContents) {
  fs::create_directories(root / "real-config");
  fs::remove_all(folders.config);
  fs::create_directory_symlink(root / "real-config", folders.config);
  EXPECT_TRUE(allows(folders.config / "settings.json"));
}

// A name that does not exist does not end the walk: a later ".." climbs back into folders
// that exist, and the links there lead where the kernel will take a recursive mkdir.
TEST_F(FsScope, AMissingNameThenDotDotIsWalkedAsTheKernelWalksIt) {
  fs::create_directory_symlink(root / "outside", folders.data / "escape");
  fs::create_directories(folders.cache / "real");
  fs::create_directory_symlink(folders.cache / "real", folders.data / "to-cache");
  fs::create_symlink(root / "outside" / "not-yet", folders.data / "dangling");
  fs::create_directory_symlink("../../data/com.brindlex.app/to-cache/..", folders.config / "up");
  struct Case {
    fs::path path;
    bool reach;  // as a plain call
    bool make;   // as a recursive mkdir
  };
  const std::vector<Case> cases = {
      {folders.data / "missing" / ".." / "escape" / "pwned", false, false},
      {folders.data / "missing" / "deeper" / ".." / ".." / "escape" / "pwned", false, false},
      {folders.data / "missing" / ".." / "to-cache" / "new", true, true},
      {folders.data / "missing" / ".." / ".." / "com.brindlex.app" / "x", true, true},
      {folders.data / "dangling" / "x", false, false},
      {folders.data / "dangling" / ".." / "x", false, false},
      // Lands inside, but a recursive mkdir would first make a folder outside.
      {folders.data / ".." / "side" / ".." / "com.brindlex.app" / "x", true, false},
      {folders.config / "up" / "x", true, true},
      // Missing application folders and their parents may be made on the way.
      {root / "state-less" / "x", false, false},
  };
  for (const Case& c : cases) {
    const auto& scope = capability.global_scopes.at("fs");
    EXPECT_EQ(fs_scope_allows(scope, folders, c.path, FsReach::Path), c.reach) << c.path;
    EXPECT_EQ(fs_scope_allows(scope, folders, c.path, FsReach::MakeParents), c.make) << c.path;
  }
  fs::remove_all(folders.log.parent_path().parent_path());
  EXPECT_TRUE(fs_scope_allows(capability.global_scopes.at("fs"), folders, folders.log / "a",
                              FsReach::MakeParents));

  // Where the path exists, the walk reaches what the system resolves it to.
  for (const fs::path& path :
       {folders.data / "to-cache" / "..", folders.config / "up", folders.data / "escape" / "..",
        folders.data / "to-cache" / "." / ".." / "real", fs::path("/proc/self/cwd")}) {
    const auto walk = walk_path(path);
    ASSERT_TRUE(walk) << path;
    EXPECT_EQ(walk->reached, fs::canonical(path)) << path;
    EXPECT_TRUE(walk->made.empty()) << path;
  }
  // A loop of links ends the walk with nothing.
  fs::create_symlink(folders.data / "loop-b", folders.data / "loop-a");
  fs::create_symlink(folders.data / "loop-a", folders.data / "loop-b");
  EXPECT_FALSE(walk_path(folders.data / "loop-a" / "x"));
}

TEST(OpenerScope, AllowsTheFourSchemesOnly) {
  const CapabilityScope scope = build_ui_capability().global_scopes.at("opener");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/docs?q=1#top", true},
      {"http://localhost:3000/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/file", false},
      {"brindlex://localhost/index.html", false},
      {"https:/example.com", false},
      {" https://example.com", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(opener_scope_allows(scope, url), allowed) << url;
}

// A folder that could not be found covers nothing, not the whole file system.
TEST_F(FsScope, AFolderThatIsNotKnownCoversNothing) {
  const fs::path data = folders.data;
  folders.data.clear();
  folders.local_data.clear();
  folders.log.clear();
  for (const fs::path& path :
       {fs::path("/"), fs::path("/etc/passwd"), data / "notes.txt", root / "outside" / "file"})
    EXPECT_FALSE(allows(path)) << path;
  EXPECT_TRUE(allows(folders.config / "settings.json"));
  EXPECT_TRUE(allows(folders.cache / "blob"));
}

TEST(AppFolders, FollowTheXdgVariablesAndTheHomeFolder) {
  testing::ScopedEnv home("HOME", "/home/u");
  testing::ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
  testing::ScopedEnv data("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  testing::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  testing::ScopedEnv state("XDG_STATE_HOME", nullptr);
  AppFolders folders = app_folders_for("com.brindlex.app");
  EXPECT_EQ(folders.config, "/x/config/com.brindlex.app");
  EXPECT_EQ(folders.data, "/home/u/.local/share/com.brindlex.app");
  EXPECT_EQ(folders.local_data, folders.data);
  EXPECT_EQ(folders.cache, "/home/u/.cache/com.brindlex.app");
  EXPECT_EQ(folders.log, "/home/u/.local/state/com.brindlex.app/logs");

  // Without a usable HOME the account's home folder stands in.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const fs::path account_home = account->pw_dir;
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    testing::ScopedEnv other_home("HOME", value);
    folders = app_folders_for("com.brindlex.app");
    EXPECT_EQ(folders.config, "/x/config/com.brindlex.app");
    EXPECT_EQ(folders.data, account_home / ".local/share/com.brindlex.app");
    EXPECT_EQ(folders.log, account_home / ".local/state/com.brindlex.app/logs");
  }
}

}  // namespace
}  // namespace brindlex
