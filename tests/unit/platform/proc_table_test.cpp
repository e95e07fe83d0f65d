#include "platform/proc_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

class FakeProcRoot {
 public:
  void add(const std::string& pid, const std::optional<std::string>& comm,
           const std::optional<std::string>& cmdline) {
    fs::create_directories(dir_.path() / pid);
    if (comm) std::ofstream(dir_.path() / pid / "comm", std::ios::binary) << *comm;
    if (cmdline) std::ofstream(dir_.path() / pid / "cmdline", std::ios::binary) << *cmdline;
  }
  std::string path() const { return dir_.str(); }

 private:
  testing::TempDir dir_;
};

TEST(ProcFsProcessTable, ReadsNamesAndArguments) {
  using namespace std::string_literals;
  FakeProcRoot proc;
  proc.add("1", "systemd\n", "/sbin/init\0splash\0"s);
  proc.add("2", "kthreadd\n", ""s);  // kernel thread
  proc.add("3", "bad\xFFname\n",
           "a\xC0"
           "b\0\0c\0"s);                                                    // invalid UTF-8
  proc.add("4", "python3.11-conf\n", "/usr/bin/python3.11-config\0-x\0"s);  // cut short
  proc.add("5", "averylongname12\n", "/opt/other\0"s);                      // cut, other program
  proc.add("6", "title\n", "rewritten title without nul"s);
  proc.add("7", std::nullopt, "gone\0"s);  // ended meanwhile
  proc.add("self", "no\n", "no\0"s);
  proc.add("12x", "no\n", "no\0"s);

  ProcFsProcessTable table(proc.path());
  const ProcessSnapshot snapshot = table.take_snapshot();
  EXPECT_EQ(snapshot.size(), 6u);
  struct Row {
    std::uint32_t pid;
    std::string name;
    std::vector<std::string> arguments;
  } rows[] = {
      {1, "systemd", {"/sbin/init", "splash"}},
      {2, "kthreadd", {}},
      {3,
       "bad\xEF\xBF\xBDname",
       {"a\xEF\xBF\xBD"
        "b",
        "", "c"}},
      {4, "python3.11-config", {"/usr/bin/python3.11-config", "-x"}},
      {5, "averylongname12", {"/opt/other"}},
      {6, "title", {"rewritten title without nul"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pid);
    const ProcessInfo* info = snapshot.find(row.pid);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, row.name);
    EXPECT_EQ(info->arguments, row.arguments);
  }
  EXPECT_EQ(snapshot.find(7), nullptr);
  EXPECT_EQ(ProcFsProcessTable("/no/such/proc").take_snapshot().size(), 0u);
}

TEST(ProcFsProcessTable, SeesThisProcess) {
  const ProcessSnapshot snapshot = ProcFsProcessTable().take_snapshot();
  const ProcessInfo* self = snapshot.find(static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, "unit_tests");
  ASSERT_FALSE(self->arguments.empty());
  EXPECT_TRUE(self->arguments.front().ends_with("unit_tests"));
}

}  // namespace
}  // namespace brindlex
