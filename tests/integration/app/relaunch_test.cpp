#include "app/relaunch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "temp_dir.h"

extern char** environ;

namespace brindlex {
namespace {

constexpr const char* kProbeVariable = "BRINDLEX_RELAUNCH_PROBE_REPORT";

std::set<std::string> environment_entries(char** env) {
  std::set<std::string> entries;
  for (char** e = env; *e; ++e) entries.insert(*e);
  return entries;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// Names another process as responsible; everything else is the real Linux layer.
class ForeignResponsibleServices : public LinuxProcessServices {
 public:
  pid_t responsible_pid(pid_t) override { return getppid(); }
};

// Records what a re-launch would do without doing it.
class FakeProcessServices : public ProcessServices {
 public:
  pid_t pid = 4242;
  pid_t responsible = 0;
  std::map<std::string, std::string> environment;
  std::optional<std::string> executable = "/opt/brindlex/brindlex";

  int responsible_queries = 0;
  int exec_calls = 0;
  std::string exec_path;
  std::vector<std::string> exec_args;

  pid_t current_pid() override { return pid; }
  pid_t responsible_pid(pid_t asked) override {
    ++responsible_queries;
    EXPECT_EQ(asked, pid);
    return responsible;
  }
  std::optional<std::string> environment_variable(const std::string& name) override {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  Status set_environment_variable(const std::string& name, const std::string& value) override {
    environment[name] = value;
    return Status::success();
  }
  std::optional<std::string> executable_path() override { return executable; }
  Status replace_process_image(const std::string& path, char* const argv[],
                               char* const[]) override {
    ++exec_calls;
    exec_path = path;
    for (char* const* a = argv; *a; ++a) exec_args.emplace_back(*a);
    return fail("No such file or directory (os error 2)");
  }
};

// The re-launched image of RealReexecKeepsPidArgumentsAndEnvironment lands here, before
// the test runner starts: it reports what it sees and ends.
[[maybe_unused]] const bool kProbe = [] {
  const char* report = std::getenv(kProbeVariable);
  if (!report) return false;
  OrderedJson seen;
  seen["pid"] = getpid();
  seen["args"] = own_arguments();
  const std::set<std::string> env = environment_entries(environ);
  seen["environment"] = std::vector<std::string>(env.begin(), env.end());
  // The fresh image must not re-launch once more, whoever is named as responsible.
  FakeProcessServices again;
  again.responsible = 1;
  if (const char* value = std::getenv(std::string(kTccDisclaimedVariable).c_str()))
    again.environment[std::string(kTccDisclaimedVariable)] = value;
  const std::vector<const char*> args = {"x"};
  relaunch_as_responsible_process(again, args);
  seen["second_exec_calls"] = again.exec_calls;
  std::ofstream(report) << to_json_text(seen);
  std::_Exit(0);
}();

struct Decision {
  const char* name;
  std::optional<std::string> variable;  // BRINDLEX_TCC_DISCLAIMED at start
  pid_t responsible;
  bool expect_query;
  bool expect_exec;
  std::optional<std::string> variable_after;
};

TEST(Relaunch, DecisionsFollowTheVariableAndTheResponsibleProcess) {
  const Decision cases[] = {
      {"variable set to the empty value", std::string(), 999, false, false, std::string()},
      {"variable set to bytes that are not UTF-8", std::string("\xff\xfe"), 999, false, false,
       std::string("\xff\xfe")},
      {"no responsible process", std::nullopt, 0, true, false, std::nullopt},
      {"responsible process cannot be told", std::nullopt, -1, true, false, std::nullopt},
      {"own responsible process", std::nullopt, 4242, true, false, std::nullopt},
      {"another responsible process", std::nullopt, 1, true, true, std::string("1")},
  };
  for (const Decision& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessServices services;
    services.responsible = c.responsible;
    if (c.variable) services.environment[std::string(kTccDisclaimedVariable)] = *c.variable;
    const std::vector<const char*> args = {"brindlex", "--flag", ""};
    relaunch_as_responsible_process(services, args);
    EXPECT_EQ(services.responsible_queries, c.expect_query ? 1 : 0);
    EXPECT_EQ(services.exec_calls, c.expect_exec ? 1 : 0);
    EXPECT_EQ(services.environment_variable(std::string(kTccDisclaimedVariable)), c.variable_after);
    if (c.expect_exec) {
      EXPECT_EQ(services.exec_path, "/opt/brindlex/brindlex");
      EXPECT_EQ(services.exec_args, (std::vector<std::string>{"brindlex", "--flag", ""}));
    }
  }
}

TEST(Relaunch, NoUsableExecutablePathStartsHereWithTheVariableSet) {
  for (std::optional<std::string> path :
       {std::optional<std::string>(), std::optional<std::string>("/opt/\xc3(bad")}) {
    FakeProcessServices services;
    services.responsible = 1;
    services.executable = path;
    const std::vector<const char*> args = {"brindlex"};
    relaunch_as_responsible_process(services, args);
    EXPECT_EQ(services.exec_calls, 0);
    EXPECT_EQ(services.environment[std::string(kTccDisclaimedVariable)], "1");
  }
}

TEST(Relaunch, TheLinuxLayerNamesNoResponsibleProcess) {
  LinuxProcessServices services;
  EXPECT_LT(services.responsible_pid(getpid()), 1);
  const auto path = services.executable_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->front(), '/');
}

// Runs body in a child process and returns its exit status.
template <typename F>
int in_child(F body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(Relaunch, RealReexecKeepsPidArgumentsAndEnvironment) {
  testing::TempDir dir;
  const std::string report = dir.at("report.json");
  const std::vector<std::string> args = {"brindlex-desktop", "first argument", "", "\xc3\xbc"};

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    setenv(kProbeVariable, report.c_str(), 1);
    unsetenv(std::string(kTccDisclaimedVariable).c_str());
    // What the fresh image must see: this environment plus the variable set to "1".
    std::set<std::string> expected = environment_entries(environ);
    expected.insert(std::string(kTccDisclaimedVariable) + "=1");
    std::string expected_text;
    for (const std::string& e : expected) expected_text += e + '\n';
    (void)!write(pipe_fds[1], expected_text.data(), expected_text.size());
    close(pipe_fds[1]);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    ForeignResponsibleServices services;
    relaunch_as_responsible_process(services, argv);
    std::_Exit(3);  // only when the exec failed
  }
  close(pipe_fds[1]);
  std::string expected_text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    expected_text.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the image was not replaced";

  Json seen;
  ASSERT_TRUE(parse_json(testing::read_file_bytes(report), seen));
  EXPECT_EQ(seen["pid"].get<pid_t>(), child);
  EXPECT_EQ(seen["args"].get<std::vector<std::string>>(), args);
  std::set<std::string> expected;
  for (std::size_t start = 0, end; (end = expected_text.find('\n', start)) != std::string::npos;
       start = end + 1)
    expected.insert(expected_text.substr(start, end - start));
  const auto env = seen["environment"].get<std::vector<std::string>>();
  EXPECT_EQ(std::set<std::string>(env.begin(), env.end()), expected);
  EXPECT_EQ(seen["second_exec_calls"].get<int>(), 0);
}

TEST(Relaunch, FailedExecStartsNormallyAndChildrenInheritTheVariable) {
  // Runs in a child: the re-launch changes the environment of the process it runs in.
  const int status = in_child([] {
    class MissingExecutable : public ForeignResponsibleServices {
     public:
      std::optional<std::string> executable_path() override {
        return std::string("/nonexistent/brindlex");
      }
    } services;
    unsetenv(std::string(kTccDisclaimedVariable).c_str());
    const std::vector<const char*> argv = {"brindlex"};
    relaunch_as_responsible_process(services, argv);
    // Still here: a program started now sees the variable.
    FILE* shell = popen("printf %s \"$BRINDLEX_TCC_DISCLAIMED\"", "r");
    char seen[8] = {};
    const std::size_t n = shell ? std::fread(seen, 1, sizeof seen - 1, shell) : 0;
    if (shell) pclose(shell);
    std::_Exit(std::string(seen, n) == "1" ? 0 : 4);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brindlex
