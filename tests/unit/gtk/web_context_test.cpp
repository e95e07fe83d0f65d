#include "gtk/web_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scoped_env.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::TempDir;

TEST(EarlierWebsiteData, FolderThatHoldsTheNewOneIsLeftAlone) {
  // An executable named like the application: its "earlier" folder is the application's own
  // data folder, which must not be emptied into its webkit subfolder.
  TempDir dir;
  dir.write("com.brindlex.app/localstorage/a", "x");
  const fs::path from = dir.path() / "com.brindlex.app";
  for (const fs::path& to : {from / "webkit", from}) {
    ASSERT_TRUE(adopt_earlier_website_data(from, to));
    EXPECT_EQ(read_file_bytes(dir.at("com.brindlex.app/localstorage/a")), "x");
    EXPECT_FALSE(fs::exists(from / "webkit" / "localstorage"));
  }
}

TEST(EarlierWebsiteData, NoEarlierFolderChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(adopt_earlier_website_data(dir.path() / "missing", dir.path() / "new"));
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
}

TEST(EarlierWebsiteData, MovesWebKitEntriesOnlyAndKeepsWhatIsThere) {
  TempDir dir;
  dir.write("old/localstorage/file", "old storage");
  dir.write("old/hsts-storage.sqlite", "hsts");
  dir.write("old/storage/salt", "old salt");
  dir.write("old/notes.txt", "not WebKit's");
  dir.write("new/storage/salt", "new salt");
  ASSERT_TRUE(adopt_earlier_website_data(dir.path() / "old", dir.path() / "new"));
  EXPECT_EQ(read_file_bytes(dir.at("new/localstorage/file")), "old storage");
  EXPECT_EQ(read_file_bytes(dir.at("new/hsts-storage.sqlite")), "hsts");
  EXPECT_EQ(read_file_bytes(dir.at("new/storage/salt")), "new salt");
  EXPECT_EQ(read_file_bytes(dir.at("old/storage/salt")), "old salt");
  EXPECT_EQ(read_file_bytes(dir.at("old/notes.txt")), "not WebKit's");
  EXPECT_FALSE(fs::exists(dir.path() / "old" / "localstorage"));
  // A second start finds nothing more to move and keeps the new data as it is.
  ASSERT_TRUE(adopt_earlier_website_data(dir.path() / "old", dir.path() / "new"));
  EXPECT_EQ(read_file_bytes(dir.at("new/storage/salt")), "new salt");
}

TEST(EarlierWebsiteData, EmptiedFolderIsRemoved) {
  TempDir dir;
  dir.write("old/WebKitCache/Version 17/x", "c");
  ASSERT_TRUE(adopt_earlier_website_data(dir.path() / "old", dir.path() / "new"));
  EXPECT_FALSE(fs::exists(dir.path() / "old"));
  EXPECT_EQ(read_file_bytes(dir.at("new/WebKitCache/Version 17/x")), "c");
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Under the usual umask the application's folders are still the user's alone: new ones are
// made 0700, and open ones left by an earlier version are closed. What they hold, what is
// above them and the user's other folders keep their permissions.
TEST(AppFolders, AreMadeForTheUserAloneWhateverTheUmask) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  testing::ScopedEnv home_env("HOME", home.string());
  testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  testing::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  testing::ScopedEnv state("XDG_STATE_HOME", (home / "state").string());
  // As an earlier version left them: the data folder open, a file in it readable by all.
  dir.write("home/data/com.brindlex.app/webkit/cookies.sqlite", "cookies");
  fs::permissions(home / "data" / "com.brindlex.app", fs::perms(0755));
  fs::permissions(home / "data" / "com.brindlex.app" / "webkit" / "cookies.sqlite",
                  fs::perms(0644));
  dir.write("home/data/other.app/file", "x");
  fs::permissions(home / "data" / "other.app", fs::perms(0755));
  fs::permissions(home / "data", fs::perms(0755));

  const mode_t mask = ::umask(022);
  const Status made = make_app_folders_private("com.brindlex.app");
  ::umask(mask);
  ASSERT_TRUE(made) << made.error();
  for (const fs::path& folder :
       {home / "data/com.brindlex.app", home / "data/com.brindlex.app/webkit",
        home / "config/com.brindlex.app", home / ".cache", home / ".cache/com.brindlex.app",
        home / ".cache/com.brindlex.app/webkit", home / "state/com.brindlex.app",
        home / "state/com.brindlex.app/logs"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(home / "data"), 0755u);
  EXPECT_EQ(mode_of(home / "data/other.app"), 0755u);
  EXPECT_EQ(mode_of(home / "data/com.brindlex.app/webkit/cookies.sqlite"), 0644u);
  EXPECT_EQ(read_file_bytes(dir.at("home/data/com.brindlex.app/webkit/cookies.sqlite")), "cookies");

  // A file in a folder's place is named, and the other folders are still made.
  fs::remove_all(home / "config");
  dir.write("home/config/com.brindlex.app", "not a folder");
  fs::permissions(home / "state/com.brindlex.app", fs::perms(0755));
  const Status blocked = make_app_folders_private("com.brindlex.app");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find((home / "config/com.brindlex.app").string()), std::string::npos)
      << blocked.error();
  EXPECT_EQ(mode_of(home / "state/com.brindlex.app"), 0700u);
}

}  // namespace
}  // namespace brindlex
