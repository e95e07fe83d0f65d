#include "base/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/os_error.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What is not a regular file is refused at once, whatever leads to it; nothing waits on a
// FIFO that nobody writes or reads a device that never ends.
TEST(ReadRegularFile, RefusesWhatIsNotARegularFileOrIsTooLarge) {
  TempDir dir;
  const std::string fifo = dir.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero-link");
  fs::create_symlink(fifo, dir.path() / "fifo-link");
  fs::create_directory(dir.path() / "folder");
  dir.write("ten", "0123456789");
  dir.write("eleven", "0123456789A");
  dir.write("empty", "");

  struct Case {
    std::string path;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {"/dev/zero", kNotRegularFileText},
      {"/dev/urandom", kNotRegularFileText},
      {fifo, kNotRegularFileText},
      {dir.at("zero-link"), kNotRegularFileText},
      {dir.at("fifo-link"), kNotRegularFileText},
      {dir.at("folder"), os_error_text(EISDIR)},
      {dir.at("missing"), os_error_text(ENOENT)},
      {dir.at("eleven"), "file larger than 10 bytes is not read"},
      {dir.at("ten"), ""},
      {dir.at("empty"), ""},
      {std::string("a\0b", 3), kNulInPathText},
  };
  for (const Case& c : cases) {
    const auto read = read_regular_file(c.path, 10);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.path << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.path;
      EXPECT_EQ(read.error(), c.error) << c.path;
    }
  }
  EXPECT_EQ(*read_regular_file(dir.at("ten"), 10), "0123456789");
  EXPECT_EQ(too_large_text(kMaxVaultFileBytes), "file larger than 1024 MiB is not read");
}

// A file that grows past the bound while it is read, as /proc files do (their size says 0).
TEST(ReadRegularFile, BoundHoldsForFilesWhoseSizeSaysNothing) {
  const auto status = read_regular_file("/proc/self/status", 16);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "file larger than 16 bytes is not read");
  EXPECT_TRUE(read_regular_file("/proc/self/status", kMaxAppFileBytes));
}

TEST(RegularFileLines, LinesUpToTheEndAndTheSameRefusals) {
  TempDir dir;
  dir.write("lines", "first\r\n\nthird\nlast without line feed");
  auto lines = RegularFileLines::open(dir.at("lines"), 1024);
  ASSERT_TRUE(lines) << lines.error();
  std::vector<std::string> got;
  for (;;) {
    auto next = lines->next();
    ASSERT_TRUE(next) << next.error();
    if (!*next) break;
    got.push_back(**next);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first\r", "", "third", "last without line feed"}));
  EXPECT_FALSE(*lines->next());

  const std::string fifo = dir.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(RegularFileLines::open(fifo, 1024).error(), kNotRegularFileText);
  EXPECT_EQ(RegularFileLines::open("/dev/zero", 1024).error(), kNotRegularFileText);
  EXPECT_EQ(RegularFileLines::open(dir.at("lines"), 8).error(),
            "file larger than 8 bytes is not read");
  // A file whose size says nothing fails at the bound instead of growing without end.
  auto proc = RegularFileLines::open("/proc/self/status", 16);
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->next().error(), "file larger than 16 bytes is not read");
}

}  // namespace
}  // namespace brindlex
