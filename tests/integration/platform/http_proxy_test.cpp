// The agent client and the user's proxy variables: loopback is always reached directly, every
// other host goes through the proxy the user set. Nothing leaves the machine: the "proxy" is a
// local server, and the outside host's name (.invalid) resolves nowhere.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/unique_fd.h"
#include "command_harness.h"
#include "platform/http_client.h"
#include "scoped_env.h"
#include "test_agent_server.h"

namespace brindlex::testing {
namespace {

// A port on 127.0.0.1 that is bound but never listens: every connection to it is refused.
class ClosedPort {
 public:
  ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// Every proxy variable libcurl reads set to proxy_url, and no list of direct hosts unless given.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy_url,
                            std::optional<std::string> no_proxy = std::nullopt)
      : http_("http_proxy", proxy_url),
        https_("https_proxy", proxy_url),
        https_upper_("HTTPS_PROXY", proxy_url),
        all_("all_proxy", proxy_url),
        all_upper_("ALL_PROXY", proxy_url),
        no_proxy_("no_proxy", std::move(no_proxy)),
        no_proxy_upper_("NO_PROXY", std::nullopt) {}

 private:
  ScopedEnv http_, https_, https_upper_, all_, all_upper_, no_proxy_, no_proxy_upper_;
};

// An agent server that answers a run with one message and its end, and records the targets.
void answer_run(const ReceivedRequest& request, ServerConnection& connection) {
  if (request.method == "POST") return connection.respond(200, R"({"run_id":"r1"})");
  if (!connection.begin_stream()) return;
  connection.send(
      "data: {\"event\":\"message.delta\",\"delta\":\"hi\"}\n\n"
      "data: {\"event\":\"run.completed\"}\n\n");
}

class AgentThroughProxyVariables : public ::testing::Test {
 protected:
  // Starts a run of its own chat and waits for its end; the page events of that chat.
  std::vector<std::string> run(const std::string& chat, const std::string& url) {
    const CommandReply reply =
        harness.call("bxagent_run_request",
                     Json{{"data", {{"chat_id", chat}, {"url", url}, {"body", Json::object()}}}});
    EXPECT_TRUE(reply.ok) << reply.text;
    harness.app->wait_for([&](const std::vector<RecordedEvent>& events) {
      for (const auto& event : events)
        if ((event.name == "bxagent-run-complete" || event.name == "bxagent-run-error") &&
            event.payload.find("\"" + chat + "\"") != std::string::npos)
          return true;
      return false;
    });
    std::vector<std::string> names;
    for (const auto& event : harness.app->events())
      if (event.payload.find("\"" + chat + "\"") != std::string::npos) names.push_back(event.name);
    return names;
  }

  CommandHarness harness;
  const std::vector<std::string> completed = {"bxagent-run-message-delta", "bxagent-run-complete"};
};

TEST_F(AgentThroughProxyVariables, LoopbackIsReachedDirectlyWhateverTheProxy) {
  TestAgentServer agent(answer_run);
  const ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const ProxyEnvironment proxy("http://127.0.0.1:" + std::to_string(closed.port()));

  EXPECT_EQ(run("by-address", agent.url("/agent/")), completed);
  EXPECT_EQ(run("by-name", "http://localhost:" + std::to_string(agent.port()) + "/agent/"),
            completed);
  // The user's own list is kept beside loopback.
  const ScopedEnv own_list("no_proxy", "intranet.invalid");
  EXPECT_EQ(run("with-a-list", agent.url("/agent/")), completed);
  ASSERT_EQ(agent.requests().size(), 6u);
  for (const ReceivedRequest& request : agent.requests())
    EXPECT_TRUE(request.target.starts_with("/agent/")) << request.target;
}

TEST_F(AgentThroughProxyVariables, OtherHostsStillGoThroughTheProxy) {
  // The local server plays the proxy: it is the only one that can answer agent.invalid.
  TestAgentServer proxy_server(answer_run);
  TestAgentServer agent(answer_run);
  const ProxyEnvironment proxy(proxy_server.url(), "intranet.invalid");

  EXPECT_EQ(run("outside", "http://agent.invalid/agent/"), completed);
  const auto proxied = proxy_server.requests();
  ASSERT_EQ(proxied.size(), 2u);
  EXPECT_EQ(proxied[0].method, "POST");
  EXPECT_EQ(proxied[0].target, "http://agent.invalid/agent/");
  EXPECT_EQ(proxied[1].target, "http://agent.invalid/agent/runs/r1/events");

  // In the same environment a loopback run never reaches the proxy.
  EXPECT_EQ(run("inside", agent.url("/agent/")), completed);
  EXPECT_EQ(proxy_server.requests().size(), 2u);
  EXPECT_EQ(agent.requests().size(), 2u);
}

TEST(NoProxyWithLoopback, TheUserListIsKeptAndLoopbackAdded) {
  const struct {
    std::optional<std::string> user;
    std::string list;
  } rows[] = {
      {std::nullopt, "localhost,127.0.0.0/8,::1"},
      {"", "localhost,127.0.0.0/8,::1"},
      {"corp.example,.internal", "corp.example,.internal,localhost,127.0.0.0/8,::1"},
      {"*", "*"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(no_proxy_with_loopback(row.user), row.list) << row.user.value_or("(unset)");
}

}  // namespace
}  // namespace brindlex::testing
