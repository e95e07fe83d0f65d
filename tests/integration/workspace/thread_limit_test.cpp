// The commands at the system's task limit: this test process is moved into a pids cgroup with
// few tasks to spare, and file work that the system holds for ever (writes to FIFOs nobody
// reads) takes every thread it can get. The program must answer throughout and afterwards.
// Needs root and a pids controller (cgroup v2 under /sys/fs/cgroup, or v1's pids hierarchy);
// skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/page_call.h"
#include "base/json.h"
#include "base/runtime.h"
#include "command_harness.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A child cgroup of the pids controller that this process joins, left again (and removed)
// at the end.
class PidsCgroup {
 public:
  static std::optional<fs::path> controller_root() {
    const fs::path v2 = "/sys/fs/cgroup";
    if (read_line(v2 / "cgroup.controllers").find("pids") != std::string::npos) return v2;
    const fs::path v1 = "/sys/fs/cgroup/pids";
    if (fs::exists(v1 / "cgroup.procs")) return v1;
    return std::nullopt;
  }

  explicit PidsCgroup(const fs::path& root)
      : parent_(root), path_(root / ("brindlex-test-" + std::to_string(::getpid()))) {
    std::error_code error;
    if (!fs::create_directory(path_, error)) return;
    // cgroup v2 counts pids in a child only when the parent hands the controller down.
    if (fs::exists(root / "cgroup.subtree_control") &&
        read_line(root / "cgroup.subtree_control").find("pids") == std::string::npos)
      write_text(root / "cgroup.subtree_control", "+pids");
    made_ = fs::exists(path_ / "pids.max") && write_text(path_ / "cgroup.procs", "0") && joined();
  }
  ~PidsCgroup() {
    write_text(parent_ / "cgroup.procs", "0");
    ::rmdir(path_.c_str());
  }
  bool made() const { return made_; }
  long current() const { return std::stol(read_line(path_ / "pids.current")); }
  bool set_max(long tasks) { return write_text(path_ / "pids.max", std::to_string(tasks)); }

 private:
  bool joined() const {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);)
      if (line.ends_with(":/" + path_.filename().string()) ||
          line.ends_with("/" + path_.filename().string()))
        return true;
    return false;
  }

  fs::path parent_;
  fs::path path_;
  bool made_ = false;
};

// Replies to calls issued without a thread of the test's own for each.
class Replies {
 public:
  ReplyFn slot(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (replies_.size() <= index) replies_.resize(index + 1);
    return [this, index](CommandReply reply) {
      std::lock_guard lock(mutex_);
      replies_[index] = std::move(reply);
      changed_.notify_all();
    };
  }
  bool wait(const std::function<bool(const std::vector<std::optional<CommandReply>>&)>& done) {
    // Looked at again every 50 ms too: part of what the test waits for is no reply.
    const auto until = std::chrono::steady_clock::now() + 60s;
    std::unique_lock lock(mutex_);
    while (!done(replies_)) {
      if (std::chrono::steady_clock::now() > until) return false;
      changed_.wait_for(lock, 50ms);
    }
    return true;
  }
  std::vector<std::optional<CommandReply>> all() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<CommandReply>> replies_;
};

TEST(ThreadLimit, FileWorkThatTheSystemHoldsNeverEndsTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "a pids cgroup needs root";
  const std::optional<fs::path> root = PidsCgroup::controller_root();
  if (!root) GTEST_SKIP() << "no pids controller under /sys/fs/cgroup";

  // As the application does: a write to a FIFO whose reader went is an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  testing::CommandHarness harness;
  ASSERT_TRUE(harness.call("fs_get_wsl_info").ok);  // the workers are up
  const testing::TempDir dir;
  constexpr std::size_t kFifos = 40;
  for (std::size_t i = 0; i < kFifos; ++i)
    ASSERT_EQ(::mkfifo(dir.at("fifo-" + std::to_string(i)).c_str(), 0600), 0);
  const std::size_t threads_before = Runtime::shared().blocking_thread_count();

  PidsCgroup cgroup(*root);
  if (!cgroup.made()) GTEST_SKIP() << "cannot make and join a pids cgroup under " << *root;
  constexpr long kSpare = 16;
  ASSERT_TRUE(cgroup.set_max(cgroup.current() + kSpare));

  Replies replies;
  for (std::size_t i = 0; i < kFifos; ++i) {
    CommandRequest request;
    request.command = "fs_write_file";
    request.payload = to_json_text(
        Json{{"filePath", dir.at("fifo-" + std::to_string(i))}, {"content", "unread"}});
    request.window_label = "main";
    request.reply = replies.slot(i);
    handle_page_call(std::move(request), harness.env);
  }
  // Every call that got no thread is answered, with the pool's error.
  std::size_t refused = 0;
  ASSERT_TRUE(replies.wait([&](const auto& all) {
    refused = 0;
    for (const auto& reply : all) refused += reply.has_value();
    return refused > 0 &&
           refused + Runtime::shared().blocking_thread_count() - threads_before >= kFifos;
  }));
  const std::size_t stuck = kFifos - refused;
  EXPECT_GT(stuck, 0u);
  EXPECT_LE(stuck, static_cast<std::size_t>(kSpare));
  // The count is the threads that run: one for each write still held.
  EXPECT_EQ(Runtime::shared().blocking_thread_count() - threads_before, stuck);
  for (const auto& reply : replies.all()) {
    if (!reply) continue;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->text.rfind("cannot start a thread for this call: ", 0), 0u) << reply->text;
  }

  // Throughout: other commands are answered (file work with the same error while no thread
  // is to be had).
  EXPECT_TRUE(harness.call("fs_get_wsl_info").ok);
  const CommandReply listing = harness.call("fs_read_dir", Json{{"dirPath", dir.str()}});
  EXPECT_TRUE(listing.ok || listing.text.starts_with("cannot start a thread")) << listing.text;

  // Afterwards: the held writes end once read, and the threads they free take new work. A
  // held writer already counts as one, so the open does not wait and the read gets its bytes.
  const auto held = replies.all();
  for (std::size_t i = 0; i < kFifos; ++i) {
    if (i < held.size() && held[i]) continue;  // refused: no writer will come
    const int fd = ::open(dir.at("fifo-" + std::to_string(i)).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    ::close(fd);
    EXPECT_EQ(got, "unread");
  }
  ASSERT_TRUE(replies.wait([&](const auto& all) {
    for (const auto& reply : all)
      if (!reply) return false;
    return true;
  }));
  std::size_t written = 0;
  for (const auto& reply : replies.all()) written += reply->ok && reply->text == "true";
  EXPECT_EQ(written, stuck);
  for (int i = 0; i < 3; ++i) {
    const CommandReply after = harness.call("fs_read_dir", Json{{"dirPath", dir.str()}});
    ASSERT_TRUE(after.ok) << after.text;
    EXPECT_EQ(Json::parse(after.text).size(), kFifos);
  }
  EXPECT_LE(Runtime::shared().blocking_thread_count() - threads_before, stuck);
}

}  // namespace
}  // namespace brindlex
