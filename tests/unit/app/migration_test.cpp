#include "app/migration.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_app_handle.h"
#include "scoped_env.h"
#include "temp_home.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view content, fs::perms perms = fs::perms(0600)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, perms);
}

std::string line_for(const char* name) {
  return std::string("[Migration] Successfully migrated ") + name + " to the app data folder\n";
}

// The six earlier folders, as they lie under a home folder.
const char* const kFolders[] = {
    "Library/Application Support/Brindlex",
    "Library/Application Support/brindlex-desktop",
    "AppData/Roaming/Brindlex",
    "AppData/Roaming/brindlex-desktop",
    ".config/Brindlex",
    ".config/brindlex-desktop",
};

// A fixture home folder and app data folder under a temporary folder; HOME and USERPROFILE
// are put back afterwards.
class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() { app.set_app_data_dir(app_dir); }

  // Runs the hook and returns what it wrote to standard output.
  std::string migrate() {
    ::testing::internal::CaptureStdout();
    const Status status = migrate_legacy_data(app);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status.ok());
    return out;
  }

  fs::path legacy(int folder, const char* name) const { return home / kFolders[folder - 1] / name; }

  testing::TempHome dirs;
  testing::ScopedEnv no_profile{"USERPROFILE", nullptr};
  const fs::path root = dirs.root();
  const fs::path home = dirs.home();
  const fs::path app_dir = dirs.app_data();
  testing::FakeAppHandle app;
};

TEST_F(MigrationTest, NoEarlierFoldersCreatesTheAppDataFolderOnly) {
  EXPECT_EQ(migrate(), "");
  EXPECT_TRUE(fs::is_directory(app_dir));
  EXPECT_TRUE(fs::is_empty(app_dir));
}

TEST_F(MigrationTest, TheFirstFolderThatHoldsAFileSuppliesIt) {
  write_file(legacy(1, "tokens.dat"), "tokens of folder 1");
  write_file(legacy(3, "tokens.dat"), "tokens of folder 3");
  write_file(legacy(3, "gateway_port.json"), "9000");
  write_file(legacy(6, "gateway_key.dat"), "secret key of folder 6");
  write_file(legacy(2, "unrelated.txt"), "x");

  EXPECT_EQ(migrate(),
            line_for("tokens.dat") + line_for("gateway_port.json") + line_for("gateway_key.dat"));
  EXPECT_EQ(read_file(app_dir / "tokens.dat"), "tokens of folder 1");
  EXPECT_EQ(read_file(app_dir / "gateway_port.json"), "9000");
  EXPECT_EQ(read_file(app_dir / "gateway_key.dat"), "secret key of folder 6");
  EXPECT_FALSE(fs::exists(app_dir / "unrelated.txt"));
  // Nothing leaves the earlier folders.
  EXPECT_TRUE(fs::exists(legacy(3, "tokens.dat")));
  EXPECT_TRUE(fs::exists(legacy(6, "gateway_key.dat")));

  // A second start finds everything in place.
  EXPECT_EQ(migrate(), "");
}

TEST_F(MigrationTest, CopiesKeepBytesAndPermissionBits) {
  const std::string bytes("\x00\xFF\r\n binary \x01", 13);
  write_file(legacy(5, "tokens.dat"), bytes, fs::perms(0600));
  write_file(legacy(5, "gateway_key.dat"), "k", fs::perms(0640));
  // Wider than the usual umask lets a new file be.
  write_file(legacy(5, "gateway_port.json"), "1", fs::perms(0666));
  migrate();
  EXPECT_EQ(read_file(app_dir / "tokens.dat"), bytes);
  EXPECT_EQ(fs::status(app_dir / "tokens.dat").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(app_dir / "gateway_key.dat").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(app_dir / "gateway_port.json").permissions(), fs::perms(0666));
}

TEST_F(MigrationTest, AFileAlreadyThereIsNeverReplaced) {
  write_file(app_dir / "gateway_key.dat", "current");
  fs::create_symlink(root / "nowhere", app_dir / "tokens.dat");  // dangling
  write_file(legacy(1, "gateway_key.dat"), "old");
  write_file(legacy(1, "tokens.dat"), "old tokens");
  write_file(legacy(1, "gateway_port.json"), "9000");
  EXPECT_EQ(migrate(), line_for("gateway_port.json"));
  EXPECT_EQ(read_file(app_dir / "gateway_key.dat"), "current");
  // Nothing was written through the link.
  EXPECT_FALSE(fs::exists(root / "nowhere"));
}

TEST_F(MigrationTest, AnUnreadableSourceIsSkippedAndTheRestStillCopied) {
  fs::create_directories(legacy(1, "tokens.dat"));                     // exists, but is no file
  ASSERT_EQ(::mkfifo(legacy(1, "gateway_key.dat").c_str(), 0600), 0);  // must not block
  write_file(legacy(1, "gateway_port.json"), "9000");
  write_file(legacy(4, "gateway_key.dat"), "key of folder 4");
  EXPECT_EQ(migrate(), line_for("gateway_port.json") + line_for("gateway_key.dat"));
  EXPECT_FALSE(fs::exists(app_dir / "tokens.dat"));
  EXPECT_EQ(read_file(app_dir / "gateway_key.dat"), "key of folder 4");
}

TEST_F(MigrationTest, ACopyThatFailsHalfWayLeavesNoFileBehind) {
  write_file(legacy(1, "gateway_key.dat"), std::string(64 * 1024, 'k'));
  write_file(legacy(1, "gateway_port.json"), "9000");
  fs::create_directories(app_dir);
  // Writes past 16 bytes fail with EFBIG while the limit holds.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 16;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Status status = migrate_legacy_data(app);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(status.ok());
  // No truncated key takes the missing one's place; the small file made it.
  EXPECT_FALSE(fs::exists(app_dir / "gateway_key.dat"));
  EXPECT_EQ(read_file(app_dir / "gateway_port.json"), "9000");
  // The next start copies it whole.
  EXPECT_EQ(migrate(), line_for("gateway_key.dat"));
  EXPECT_EQ(read_file(app_dir / "gateway_key.dat").size(), 64u * 1024);
}

TEST_F(MigrationTest, WhenTheAppDataFolderCannotBeMadeNothingIsCopied) {
  write_file(legacy(1, "tokens.dat"), "t");
  // The app data folder's place is taken by a file: it cannot be made, every copy fails.
  write_file(app_dir, "in the way");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_file(app_dir), "in the way");
}

TEST_F(MigrationTest, HomeFallsBackToUserProfile) {
  const fs::path profile = root / "profile";
  write_file(profile / "AppData/Roaming/Brindlex/tokens.dat", "from the profile");
  write_file(legacy(1, "tokens.dat"), "from home");
  ::setenv("USERPROFILE", profile.c_str(), 1);

  ::unsetenv("HOME");
  EXPECT_EQ(migrate(), line_for("tokens.dat"));
  EXPECT_EQ(read_file(app_dir / "tokens.dat"), "from the profile");

  // A HOME that is not UTF-8 counts as none.
  fs::remove(app_dir / "tokens.dat");
  ::setenv("HOME", "/tmp/\xFF", 1);
  migrate();
  EXPECT_EQ(read_file(app_dir / "tokens.dat"), "from the profile");

  // Neither: nothing happens beyond the app data folder.
  fs::remove(app_dir / "tokens.dat");
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(migrate(), "");
  EXPECT_TRUE(fs::is_directory(app_dir));
}

TEST_F(MigrationTest, AnEmptyHomeIsTakenRelativeToTheWorkingFolder) {
  const fs::path cwd = root / "cwd";
  write_file(cwd / ".config/brindlex-desktop/gateway_port.json", "4242");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  ::setenv("HOME", "", 1);
  const std::string out = migrate();
  fs::current_path(before);
  EXPECT_EQ(out, line_for("gateway_port.json"));
  EXPECT_EQ(read_file(app_dir / "gateway_port.json"), "4242");
}

TEST_F(MigrationTest, AKeyRemovedFromTheAppDataFolderComesBackFromAnEarlierFolder) {
  write_file(legacy(2, "gateway_key.dat"), "old key");
  migrate();
  fs::remove(app_dir / "gateway_key.dat");  // as setting or clearing the key does
  EXPECT_EQ(migrate(), line_for("gateway_key.dat"));
  EXPECT_EQ(read_file(app_dir / "gateway_key.dat"), "old key");
}

TEST_F(MigrationTest, FollowsALinkedEarlierFolder) {
  write_file(root / "elsewhere/tokens.dat", "linked");
  fs::create_directories(home / ".config");
  fs::create_directory_symlink(root / "elsewhere", home / ".config/Brindlex");
  EXPECT_EQ(migrate(), line_for("tokens.dat"));
  EXPECT_EQ(read_file(app_dir / "tokens.dat"), "linked");
}

TEST_F(MigrationTest, WithoutAnAppDataFolderNothingHappens) {
  write_file(legacy(1, "tokens.dat"), "t");
  app.set_app_data_dir(std::nullopt);
  EXPECT_EQ(migrate(), "");
  EXPECT_FALSE(fs::exists(root / "data"));
}

}  // namespace
}  // namespace brindlex
