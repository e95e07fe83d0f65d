#include "platform/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

TEST(RunSubprocess, StreamsOutputAndCanDiscardErrors) {
  std::string streamed;
  std::size_t pieces = 0;
  SubprocessOptions options;
  options.program = "/bin/sh";
  options.argument_zero = "named-shell";
  options.arguments = {"-c", "printf 'one\\n'; printf 'noise' >&2; sleep 0.1; echo \"$0\""};
  options.on_output = [&](std::string_view piece) {
    streamed.append(piece);
    ++pieces;
  };
  options.discard_error_output = true;
  const Result<SubprocessOutput> run = run_subprocess(options);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(WIFEXITED(run->wait_status));
  EXPECT_EQ(WEXITSTATUS(run->wait_status), 0);
  EXPECT_EQ(streamed, "one\nnamed-shell\n");
  EXPECT_GE(pieces, 2u);  // the first line came before the program ended
  EXPECT_TRUE(run->standard_output.empty());
  EXPECT_TRUE(run->standard_error.empty());
}

// A program name is looked up from the caller's own folder: a relative PATH entry never
// names a program in the folder that the child is started in.
TEST(RunSubprocess, SearchPathIsReadInTheCallersFolder) {
  testing::TempDir caller, child;
  for (const auto* dir : {&caller, &child}) {
    const std::string script =
        dir->write("bin/probe",
                   std::string("#!/bin/sh\necho ") + (dir == &caller ? "caller" : "child") + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  }
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(caller.path());
  testing::ScopedEnv path("PATH", "bin:/usr/bin:/bin");
  SubprocessOptions options;
  options.program = "probe";
  options.lookup = ProgramLookup::SearchPath;
  options.working_dir = child.str();
  const Result<SubprocessOutput> run = run_subprocess(options);
  const std::optional<std::string> found = find_on_search_path("probe");
  options.program = "no-such-program-anywhere";
  const Result<SubprocessOutput> missing = run_subprocess(options);
  std::filesystem::current_path(before);

  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->standard_output, "caller\n");
  EXPECT_EQ(found, caller.at("bin/probe"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RunSubprocess, ChildGetsNoInheritedDescriptorAndDefaultSignals) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately inheritable
  SubprocessOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "test -e /dev/fd/" + std::to_string(fds[1]) +
                                 " && echo open || echo closed; grep '^SigIgn' /proc/self/status"};
  std::string streamed;
  options.on_output = [&](std::string_view piece) { streamed.append(piece); };
  // As the application does: the child must not inherit the ignored SIGPIPE.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  const Result<SubprocessOutput> run = run_subprocess(options);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(run.ok()) << run.error();
  const std::string kIgnored = "closed\nSigIgn:\t";
  ASSERT_TRUE(streamed.starts_with(kIgnored)) << streamed;
  const unsigned long long ignored = std::stoull(streamed.substr(kIgnored.size()), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << streamed;
}

TEST(RunSubprocess, RefusesNulInArgumentZero) {
  SubprocessOptions options;
  options.program = "/bin/true";
  options.argument_zero = std::string("a\0b", 3);
  const Result<SubprocessOutput> run = run_subprocess(options);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "nul byte found in provided data");
}

}  // namespace
}  // namespace brindlex
