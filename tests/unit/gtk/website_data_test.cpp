#include "gtk/website_data.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brindlex
