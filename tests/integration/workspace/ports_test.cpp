// The ports view against the real lsof and /proc, with listeners and processes that the
// tests start themselves.
#include "workspace/ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_harness.h"

extern char** environ;

namespace brindlex {
namespace {

// A TCP listener on a loopback address; the port is one below the ephemeral range, so the
// list keeps it whatever this process is called.
class LoopbackListener {
 public:
  LoopbackListener() {
    for (int attempt = 0; attempt < 200 && port_ == 0; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port =
          htons(static_cast<std::uint16_t>(20000 + (::getpid() * 7 + attempt * 131) % 29000));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd, 4) == 0) {
        fd_ = fd;
        port_ = ntohs(address.sin_port);
      } else {
        ::close(fd);
      }
    }
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(PortsList, FindsAListenerOfThisProcessThroughLsof) {
  LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);

  testing::CommandHarness harness;
  const CommandReply reply = harness.call("ports_list", std::string("{}"));
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json items = Json::parse(reply.text);
  ASSERT_TRUE(items.is_array());

  const Json* mine = nullptr;
  for (const Json& item : items) {
    if (item["port"] == listener.port()) mine = &item;
  }
  ASSERT_NE(mine, nullptr) << reply.text;
  const std::string port = std::to_string(listener.port());
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ((*mine)["pid"], static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ((*mine)["id"], "port-" + port + "-" + pid);
  EXPECT_EQ((*mine)["url"], "http://localhost:" + port);
  EXPECT_EQ((*mine)["status"], "running");
  EXPECT_EQ((*mine)["name"], "integration_tests");
  EXPECT_TRUE((*mine)["command"].get<std::string>().find("integration_tests") != std::string::npos);

  // Sorted by port.
  for (std::size_t i = 1; i < items.size(); ++i)
    EXPECT_LT(items[i - 1]["port"].get<int>(), items[i]["port"].get<int>());
}

TEST(PortsStop, EndsAProcessThatTheTestStarted) {
  pid_t child = -1;
  char program[] = "sleep";
  char seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

  testing::CommandHarness harness;
  const CommandReply reply =
      harness.call("ports_stop", Json{{"pid", child}, {"targetOs", "linux"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "true");

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // Reaped, so gone from the table: nothing more to stop.
  EXPECT_EQ(harness.call("ports_stop", Json{{"pid", child}}).text, "false");
}

}  // namespace
}  // namespace brindlex
