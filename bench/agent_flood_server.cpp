// An agent server that streams a run's events as fast as the connection takes them, for the
// agent part of flood_bench.sh: prints its URL, then serves until it is killed. Each run's
// stream carries COUNT message deltas of about 1 KB (argument 1, default 100000), each of a
// new iteration so that the page's full message stays one delta long, then [DONE].
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_agent_server.h"

int main(int argc, char** argv) {
  using brindlex::testing::ReceivedRequest;
  using brindlex::testing::ServerConnection;
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  brindlex::testing::TestAgentServer server(
      [count](const ReceivedRequest& request, ServerConnection& c) {
        if (request.method == "POST") return c.respond(200, R"({"run_id":"flood"})");
        if (!c.begin_stream()) return;
        const std::string padding(1000, 'x');
        for (long i = 0; i < count; ++i) {
          const std::string n = std::to_string(i);
          if (!c.send("data: {\"event\":\"message.delta\",\"iteration\":" + n + ",\"delta\":\"" +
                      padding + "\"}\n\n"))
            return;
        }
        c.send("data: [DONE]\n\n");
        c.wait_for_peer_close();
      });
  std::printf("%s\n", server.url("/agent").c_str());
  std::fflush(stdout);
  for (;;) pause();
}
