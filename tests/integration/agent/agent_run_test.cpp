// Agent runs end to end: the commands, the libcurl client and a local agent server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_run.h"
#include "base/base64.h"
#include "base/json.h"
#include "command_harness.h"
#include "test_agent_server.h"

namespace brindlex::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWorkedEvents[] = {
    R"({"delta":"Hel","event":"message.delta","iteration":1})",
    R"({"delta":"lo. ","event":"message.delta","iteration":1})",
    R"({"event":"tool.started","preview":"ls","step_id":"s1","timestamp":"t3","tool":"shell"})",
    R"({"duration":812,"error":true,"event":"tool.completed","step_id":"s1"})",
    R"({"event":"iteration.boundary","has_tools":true,"iteration":1})",
    R"({"delta":"Done","event":"message.delta","iteration":2})",
    R"({"event":"subagent.status","role":"critic","status":7})",
    R"({"duration_sec":4.5,"event":"run.completed"})",
};

const std::vector<std::string> kWorkedPageEvents = {
    R"(bxagent-run-message-delta {"chat_id":"c1","delta":"Hel","fullMessage":"Hel","iteration":1,"run_id":"r9"})",
    R"(bxagent-run-message-delta {"chat_id":"c1","delta":"lo. ","fullMessage":"Hello. ","iteration":1,"run_id":"r9"})",
    R"(bxagent-run-activity-narration {"chat_id":"c1","iteration":1,"run_id":"r9","step_id":"narration_local_1_1","text":"Hello.","timestamp":"t3"})",
    R"(bxagent-run-step-delta {"args":"ls","chat_id":"c1","event":{"event":"tool.started","preview":"ls","step_id":"s1","timestamp":"t3","tool":"shell"},"iteration":1,"preview":"ls","run_id":"r9","status":"running","step_id":"s1","timestamp":"t3","tool_name":"shell"})",
    R"(bxagent-run-step-completed {"chat_id":"c1","duration":812,"error":true,"event":{"duration":812,"error":true,"event":"tool.completed","step_id":"s1"},"result":null,"run_id":"r9","status":"failed","step_id":"s1","timestamp":null})",
    R"(bxagent-run-iteration-boundary {"chat_id":"c1","event":{"event":"iteration.boundary","has_tools":true,"iteration":1},"has_tools":true,"iteration":1,"reason":null,"run_id":"r9","timestamp":null})",
    R"(bxagent-run-message-delta {"chat_id":"c1","delta":"Done","fullMessage":"Done","iteration":2,"run_id":"r9"})",
    R"(bxagent-run-subagent-status {"chat_id":"c1","goal":null,"parent_run_id":null,"role":"critic","run_id":"r9","status":"running","summary":null})",
    R"(bxagent-run-complete {"chat_id":"c1","duration_sec":4.5,"execution_trace":null,"fullMessage":"Done","run_id":"r9","status":"completed"})",
};

std::string sse(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

class AgentRunTest : public ::testing::Test {
 protected:
  AgentRunTest()
      : server([this](const ReceivedRequest& r, ServerConnection& c) { script(r, c); }) {}

  ~AgentRunTest() override {
    // Streams that a test left open end with the server.
    server.stop();
  }

  // Calls bxagent_run_request with data built from the fields.
  CommandReply run_request(Json data) {
    return harness.call("bxagent_run_request", Json{{"data", std::move(data)}});
  }
  Json data(std::string chat, std::string url) {
    return Json{{"chat_id", std::move(chat)}, {"url", std::move(url)}, {"body", Json::object()}};
  }
  CommandReply abort(const std::string& chat) {
    return harness.call("bxagent_abort_run", Json{{"chatId", chat}});
  }

  std::size_t live_runs() {
    auto& inflight = *harness.states->bxagent.inflight_runs;
    std::lock_guard lock(inflight.mutex);
    return inflight.keys.size();
  }
  bool wait_until_no_live_runs() { return wait_for_live_runs(0); }
  bool wait_for_live_runs(std::size_t n, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (live_runs() != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::vector<std::string> page_events() {
    std::vector<std::string> out;
    for (const auto& e : harness.app->events()) out.push_back(e.name + " " + e.payload);
    return out;
  }

  // What the server does with each request, as the test sets it. A request still being
  // answered when the test sets the next one keeps the one it started with.
  class Script {
   public:
    using Function = std::function<void(const ReceivedRequest&, ServerConnection&)>;
    Script& operator=(Function function) {
      auto next = std::make_shared<const Function>(std::move(function));
      std::lock_guard lock(mutex_);
      current_.swap(next);
      return *this;  // the one replaced is released outside the lock
    }
    void operator()(const ReceivedRequest& request, ServerConnection& connection) {
      std::shared_ptr<const Function> current;
      {
        std::lock_guard lock(mutex_);
        current = current_;
      }
      (*current)(request, connection);
    }

   private:
    std::mutex mutex_;
    std::shared_ptr<const Function> current_ = std::make_shared<const Function>(
        [](const ReceivedRequest&, ServerConnection& c) { c.respond(404, ""); });
  };
  Script script;

  CommandHarness harness;
  TestAgentServer server;
};

TEST_F(AgentRunTest, WorkedExampleFromPostToPageEvents) {
  script = [](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"r9","other":1})");
    if (!c.begin_stream()) return;
    // Pieces that cut through events, lines and a CR LF; a comment; a pause.
    std::string stream = "\xEF\xBB\xBF: keep-alive\r\n\r\n";
    for (const char* e : kWorkedEvents)
      stream += "event: x\r\ndata: " + std::string(e) + "\r\n\r\n";
    stream += "data: [DONE]\n\n" + sse(R"({"delta":"late","event":"message.delta"})");
    for (std::size_t i = 0; i < stream.size(); i += 37) {
      if (!c.send(std::string_view(stream).substr(i, 37))) return;
      if (i % 5 == 0 && !c.pause(1ms)) return;
    }
    c.wait_for_peer_close();
  };
  Json d = data("c1", server.url("/agent/"));
  d["run_id"] = "local-1";
  d["headers"] = {{"X-Trace", "t1"}};
  d["body"] = {{"prompt", "hi"}, {"nested", {{"b", 1}, {"a", 2}}}};
  d["access_token"] = "tok";
  d["syncUrl"] = "https://sync.example";
  d["actualSessionId"] = "s1";
  d["device_pid"] = 12;
  const CommandReply reply = run_request(d);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-complete", 1));
  ASSERT_TRUE(wait_until_no_live_runs());
  EXPECT_EQ(page_events(), kWorkedPageEvents);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const ReceivedRequest& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/agent/");
  EXPECT_EQ(
      post.body,
      R"({"brindlex_base_url":"https://sync.example","brindlex_token":"tok","chat_id":"c1","nested":{"a":2,"b":1},"prompt":"hi","session_id":"s1"})");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.header("Accept"), "*/*");
  EXPECT_EQ(post.header("X-Trace"), "t1");
  EXPECT_EQ(post.header_count("Expect"), 0u);
  const ReceivedRequest& get = requests[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/agent/runs/r9/events");
  EXPECT_EQ(get.header("Accept"), "*/*");
  EXPECT_EQ(get.header_count("X-Trace"), 0u);
  EXPECT_EQ(get.header_count("Content-Type"), 0u);
  // The events request went out on the POST's pooled connection.
  EXPECT_EQ(server.connections_accepted(), 1u);

  // The key was released when the run ended: the same request starts a new run.
  EXPECT_TRUE(run_request(d).ok);
  EXPECT_TRUE(server.wait_for_requests(4));
}

TEST_F(AgentRunTest, PostStatusOutsideTwoHundredsEndsTheRunWithoutTheStream) {
  const std::pair<int, const char*> cases[] = {
      {404, "404 Not Found"}, {599, "599 <unknown status code>"}, {302, "302 Found"}};
  for (const auto& [status, text] : cases) {
    harness.app->clear_events();
    const int code = status;
    script = [code](const ReceivedRequest&, ServerConnection& c) {
      c.respond(code, R"({"run_id":"never"})");
    };
    const std::size_t before = server.requests().size();
    ASSERT_TRUE(run_request(data("c1", server.url("/agent"))).ok);
    ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
    ASSERT_TRUE(wait_until_no_live_runs());
    EXPECT_EQ(
        page_events(),
        std::vector<std::string>{
            std::string(
                R"(bxagent-run-error {"chat_id":"c1","error":"bxagent server returned status )") +
            text + R"("})"});
    EXPECT_EQ(server.requests().size(), before + 1);  // no events request
  }
}

TEST_F(AgentRunTest, RunIdFromTheReplyOrRunDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/a/runs/run_default/events"},         {"not json", "/a/runs/run_default/events"},
      {R"(["r"])", "/a/runs/run_default/events"}, {R"({"run_id":7})", "/a/runs/run_default/events"},
      {R"({"run_id":""})", "/a/runs//events"},    {R"({"run_id":"x1"})", "/a/runs/x1/events"},
  };
  for (const auto& [body, target] : cases) {
    const std::string reply = body;
    script = [reply](const ReceivedRequest& r, ServerConnection& c) {
      if (r.method == "POST") return c.respond(200, reply);
      c.respond(404, "<html>no stream</html>", "text/html");
    };
    const std::size_t before = server.requests().size();
    ASSERT_TRUE(run_request(data("c", server.url("/a/runs/"))).ok);
    ASSERT_TRUE(server.wait_for_requests(before + 2));
    ASSERT_TRUE(wait_until_no_live_runs());
    EXPECT_EQ(server.requests()[before + 1].target, target) << body;
  }
  // An events reply that is no stream gives no page event at all.
  EXPECT_TRUE(harness.app->events().empty());
}

TEST_F(AgentRunTest, BodyIsCompletedOnlyWhereMembersAreAbsent) {
  script = [](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(500, "");
  };
  const std::pair<Json, const char*> cases[] = {
      {Json::array({1, 2}), R"({"brindlex_token":"","chat_id":"c"})"},
      {Json(nullptr), R"({"brindlex_token":"","chat_id":"c"})"},
      {Json("text"), R"({"brindlex_token":"","chat_id":"c"})"},
      {Json{{"chat_id", nullptr}, {"brindlex_token", "own"}, {"z", {{"y", 1}, {"x", 2}}}},
       R"({"brindlex_token":"own","chat_id":null,"z":{"x":2,"y":1}})"},
  };
  std::size_t n = 0;
  for (const auto& [body, posted] : cases) {
    Json d = data("c", server.url("/agent"));
    d["body"] = body;
    d["access_token"] = "";  // an empty token is still a value
    d["syncUrl"] = nullptr;  // null adds nothing
    ASSERT_TRUE(run_request(d).ok);
    ASSERT_TRUE(server.wait_for_requests(++n));
    EXPECT_EQ(server.requests()[n - 1].body, posted);
  }
  // A content type of the caller's, in any letter case, replaces ours.
  Json d = data("c", server.url("/agent"));
  d["headers"] = {{"content-TYPE", "text/plain"}, {"accept", "text/event-stream"}};
  ASSERT_TRUE(run_request(d).ok);
  ASSERT_TRUE(server.wait_for_requests(++n));
  const ReceivedRequest post = server.requests()[n - 1];
  EXPECT_EQ(post.header_count("Content-Type"), 1u);
  EXPECT_EQ(post.header("Content-Type"), "text/plain");
  EXPECT_EQ(post.header_count("Accept"), 1u);
  EXPECT_EQ(post.header("Accept"), "text/event-stream");
}

TEST_F(AgentRunTest, BuilderErrorsSendNothing) {
  const std::string good = server.url("/agent");
  const std::pair<std::string, Json> cases[] = {
      {good, Json{{"Bad Name", "v"}}}, {good, Json{{"X-Ok", "v"}, {"X-Bad", "line\nfeed"}}},
      {good, Json{{"", "v"}}},         {"ftp://127.0.0.1/agent", Json::object()},
      {"not a url", Json::object()},   {"http://", Json::object()},
  };
  for (const auto& [url, headers] : cases) {
    harness.app->clear_events();
    Json d = data("c", url);
    d["headers"] = headers;
    ASSERT_TRUE(run_request(d).ok);
    ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1)) << url;
    EXPECT_EQ(
        page_events(),
        std::vector<std::string>{
            R"(bxagent-run-error {"chat_id":"c","error":"Failed to initiate run: builder error"})"})
        << url << " " << headers.dump();
  }
  ASSERT_TRUE(wait_until_no_live_runs());
  EXPECT_EQ(server.requests().size(), 0u);
}

// URLs that a page builds reach the server as a browser would send them: spaces
// percent-encoded, backslashes read as "/"; the run id joins the events URL the same way.
TEST_F(AgentRunTest, UrlsAreReadAsThePageReadsThem) {
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    std::string run_id;
    std::string post_target;
    std::string events_target;
  } cases[] = {
      {"http://" + host + "/my agent", "r1", "/my%20agent", "/my%20agent/runs/r1/events"},
      {"http://" + host + "/agent?who=a b", "r1", "/agent?who=a%20b",
       "/agent?who=a%20b/runs/r1/events"},
      {"http://" + host + "/agent", "a b", "/agent", "/agent/runs/a%20b/events"},
      {"http://" + host + "\\agent\\x", "r1", "/agent/x", "/agent/x/runs/r1/events"},
      {"  http://" + host + "/agent\n", "r1", "/agent", "/agent/runs/r1/events"},
      {"http://" + host + "/caf\xC3\xA9/\"q\"", "r1", "/caf%C3%A9/%22q%22",
       "/caf%C3%A9/%22q%22/runs/r1/events"},
  };
  for (const Case& c : cases) {
    const std::string reply = Json{{"run_id", c.run_id}}.dump();
    script = [reply](const ReceivedRequest& r, ServerConnection& conn) {
      if (r.method == "POST") return conn.respond(200, reply);
      if (conn.begin_stream()) conn.send(sse("[DONE]"));
    };
    const std::size_t before = server.requests().size();
    ASSERT_TRUE(run_request(data("c", c.url)).ok);
    ASSERT_TRUE(server.wait_for_requests(before + 2)) << c.url;
    ASSERT_TRUE(wait_until_no_live_runs());
    const auto requests = server.requests();
    EXPECT_EQ(requests[before].target, c.post_target) << c.url;
    EXPECT_EQ(requests[before + 1].target, c.events_target) << c.url;
  }
  EXPECT_TRUE(harness.app->events().empty());

  // What the URL Standard itself rejects is still a builder error, and nothing is sent.
  const std::size_t sent = server.requests().size();
  for (const std::string& url : std::vector<std::string>{
           "http://exa mple.com/agent", "http://exa%20mple.com/agent", "http://ex<ample.com/",
           "http://" + host + "x/agent", "http://user@/agent", "http:///"}) {
    harness.app->clear_events();
    ASSERT_TRUE(run_request(data("c", url)).ok);
    ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1)) << url;
    EXPECT_EQ(
        page_events(),
        std::vector<std::string>{
            R"(bxagent-run-error {"chat_id":"c","error":"Failed to initiate run: builder error"})"})
        << url;
  }
  ASSERT_TRUE(wait_until_no_live_runs());
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(AgentRunTest, FailuresToConnectNameTheUrlWithoutItsCredentials) {
  // A port that nobody listens on: bind one and close it again.
  TestAgentServer closed([](const ReceivedRequest&, ServerConnection&) {});
  const std::uint16_t port = closed.port();
  closed.stop();
  ASSERT_TRUE(
      run_request(data("c", "http://user:secret@127.0.0.1:" + std::to_string(port) + "/a")).ok);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  EXPECT_EQ(
      page_events(),
      std::vector<std::string>{
          R"(bxagent-run-error {"chat_id":"c","error":"Failed to initiate run: error sending request for url (http://127.0.0.1:)" +
          std::to_string(port) + "/a)\"}"});

  // The events request fails the same way once the POST has named the run.
  harness.app->clear_events();
  script = [](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"r1"})");
    c.close_after();  // closes without a reply
  };
  ASSERT_TRUE(run_request(data("c", server.url("/a"))).ok);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  EXPECT_EQ(
      page_events(),
      std::vector<std::string>{
          R"(bxagent-run-error {"chat_id":"c","error":"Failed to connect to events stream: error sending request for url ()" +
          server.url("/a/runs/r1/events") + ")\",\"run_id\":\"r1\"}"});
}

TEST_F(AgentRunTest, RedirectLoopIsReported) {
  script = [this](const ReceivedRequest&, ServerConnection& c) {
    // A fresh connection for every hop: a reused one that the server has just closed would
    // fail as a send error instead.
    c.send("HTTP/1.1 302 Found\r\nLocation: " + server.url("/loop") +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };
  ASSERT_TRUE(run_request(data("c", server.url("/loop"))).ok);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  EXPECT_EQ(
      page_events(),
      std::vector<std::string>{
          R"(bxagent-run-error {"chat_id":"c","error":"Failed to initiate run: error following redirect for url ()" +
          server.url("/loop") + ")\"}"});
}

TEST_F(AgentRunTest, UserInformationBecomesBasicAuthorizationOnBothRequests) {
  script = [](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"r"})");
    if (c.begin_stream()) c.send(sse("[DONE]"));
  };
  const std::string url =
      "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(server.port()) + "/agent";
  ASSERT_TRUE(run_request(data("c", url)).ok);
  ASSERT_TRUE(server.wait_for_requests(2));
  ASSERT_TRUE(wait_until_no_live_runs());
  const std::string expected = "Basic " + base64_encode("us@er:p:ss");
  for (const ReceivedRequest& r : server.requests()) {
    EXPECT_EQ(r.header("Authorization"), expected) << r.method;
    EXPECT_EQ(r.target.find('@'), std::string::npos);
  }
  EXPECT_TRUE(harness.app->events().empty());
}

// An agent server's event nested past the bound ends the run with the run's error event;
// what came before it has reached the page, nothing after it does.
TEST_F(AgentRunTest, AnEventNestedTooDeepEndsTheRunWithItsError) {
  script = [](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"r"})");
    if (!c.begin_stream()) return;
    c.send(sse(R"({"event":"message.delta","delta":"a"})"));
    c.send(sse(R"({"event":"activity.narration","text":"t","extra":)" + std::string(90000, '[') +
               std::string(90000, ']') + "}"));
    c.send(sse(R"({"event":"message.delta","delta":"b"})"));
    c.wait_for_peer_close();
  };
  Json d = data("c", server.url("/a"));
  d["run_id"] = "k";
  ASSERT_TRUE(run_request(d).ok);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  ASSERT_TRUE(wait_until_no_live_runs());
  EXPECT_EQ(
      page_events(),
      (std::vector<std::string>{
          R"(bxagent-run-message-delta {"chat_id":"c","delta":"a","fullMessage":"a","iteration":0,"run_id":"r"})",
          R"(bxagent-run-error {"chat_id":"c","error":"Malformed event from the agent server: JSON nested deeper than 512 levels","run_id":"r"})"}));
}

TEST_F(AgentRunTest, DataLinesJoinAndDoneEndsTheRun) {
  script = [](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"r"})");
    if (!c.begin_stream()) return;
    c.send("data: {\"event\":\"message.delta\",\ndata: \"delta\":\"a\"}\n\n");
    c.send(sse(" [DONE]") + sse("[done]") + sse("{not json"));
    c.send(sse(R"({"event":"message.delta","delta":"b"})"));
    c.send(sse("[DONE]") + sse(R"({"event":"message.delta","delta":"c"})"));
    c.wait_for_peer_close();
  };
  Json d = data("c", server.url("/a"));
  d["run_id"] = "k";
  ASSERT_TRUE(run_request(d).ok);
  ASSERT_TRUE(server.wait_for_requests(2));
  ASSERT_TRUE(wait_until_no_live_runs());
  EXPECT_EQ(
      page_events(),
      (std::vector<std::string>{
          R"(bxagent-run-message-delta {"chat_id":"c","delta":"a","fullMessage":"a","iteration":0,"run_id":"r"})",
          R"(bxagent-run-message-delta {"chat_id":"c","delta":"b","fullMessage":"ab","iteration":0,"run_id":"r"})"}));
}

TEST_F(AgentRunTest, StreamsThatBreakEndTheRunQuietly) {
  // Closed in the middle of an event; invalid UTF-8.
  const std::vector<std::string> tails = {
      "data: {\"event\":\"message.delta\",\"delta\":\"cut",
      "data: {\"event\":\"message.delta\",\"delta\":\"\xFF\"}\n\n",
  };
  for (const std::string& tail : tails) {
    harness.app->clear_events();
    script = [tail](const ReceivedRequest& r, ServerConnection& c) {
      if (r.method == "POST") return c.respond(200, R"({"run_id":"r"})");
      if (!c.begin_stream()) return;
      c.send(sse(R"({"event":"message.delta","delta":"ok"})"));
      c.send(tail);
    };
    Json d = data("c", server.url("/a"));
    d["run_id"] = "same";
    ASSERT_TRUE(run_request(d).ok);
    ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-message-delta", 1));
    ASSERT_TRUE(wait_until_no_live_runs());
    const auto events = page_events();
    EXPECT_EQ(harness.app->count("bxagent-run-error"), 0u);
    EXPECT_EQ(
        events[0],
        R"(bxagent-run-message-delta {"chat_id":"c","delta":"ok","fullMessage":"ok","iteration":0,"run_id":"r"})");
    if (tail.back() == '\n') {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_NE(events[1].find("ok\xEF\xBF\xBD"), std::string::npos);  // replaced, not dropped
    } else {
      EXPECT_EQ(events.size(), 1u);
    }
  }
}

// A stream cut at the bound ends the run with its error event, and the client lets the
// connection go.
TEST_F(AgentRunTest, StreamBeyondTheBoundEndsWithTheRunError) {
  struct Case {
    const char* what;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"a line that never ends", std::string(9 * 1024 * 1024, 'x')},
      {"an event whose data lines never end it",
       [] {
         std::string many;
         const std::string line = "data: " + std::string(1024, 'y') + "\n";
         while (many.size() < 9 * 1024 * 1024) many += line;
         return many;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness.app->clear_events();
    auto peer_closed = std::make_shared<std::atomic<bool>>(false);
    script = [&c, peer_closed](const ReceivedRequest& r, ServerConnection& conn) {
      if (r.method == "POST") return conn.respond(200, R"({"run_id":"r"})");
      if (!conn.begin_stream()) return;
      conn.send(sse(R"({"event":"message.delta","delta":"ok"})"));
      for (std::size_t i = 0; i < c.tail.size(); i += 65536)
        if (!conn.send(std::string_view(c.tail).substr(i, 65536))) break;
      *peer_closed = conn.wait_for_peer_close();
    };
    Json d = data("c", server.url("/a"));
    d["run_id"] = "same";
    ASSERT_TRUE(run_request(d).ok);
    ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
    ASSERT_TRUE(wait_until_no_live_runs());
    const auto events = page_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(
        events[1],
        std::string(
            R"(bxagent-run-error {"chat_id":"c","error":"Failed to read events stream: event stream )") +
            (c.tail.front() == 'x' ? "line" : "event") +
            R"( longer than 8388608 bytes","run_id":"r"})");
    ASSERT_TRUE(server.wait_for_requests(2));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!*peer_closed && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(*peer_closed);
  }
}

TEST_F(AgentRunTest, AbortDuringStreamingEndsTheRunAndClosesTheStream) {
  std::atomic<bool> peer_closed{false};
  script = [&peer_closed](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"r"})");
    if (!c.begin_stream()) return;
    c.send(sse(R"({"event":"message.delta","delta":"x"})"));
    peer_closed = c.wait_for_peer_close();
  };
  EXPECT_EQ(abort("c").text, "false");
  ASSERT_TRUE(run_request(data("c", server.url("/a"))).ok);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-message-delta", 1));
  EXPECT_EQ(abort("c").text, "true");
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  EXPECT_EQ(page_events().back(),
            R"(bxagent-run-error {"chat_id":"c","error":"Run aborted by user","run_id":"r"})");
  EXPECT_EQ(abort("c").text, "false");
  ASSERT_TRUE(wait_until_no_live_runs());
  // The client closed the stream's connection.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!peer_closed && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(peer_closed);
  EXPECT_EQ(page_events().size(), 2u);
}

TEST_F(AgentRunTest, AbortDuringThePostTakesEffectWhenTheStreamOpens) {
  script = [](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") {
      if (!c.pause(300ms)) return;
      return c.respond(200, R"({"run_id":"r"})");
    }
    if (!c.begin_stream()) return;
    c.wait_for_peer_close();
  };
  ASSERT_TRUE(run_request(data("c", server.url("/a"))).ok);
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(abort("c").text, "true");
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  EXPECT_EQ(server.requests().size(), 2u);  // the events request still went out
  EXPECT_EQ(page_events(),
            std::vector<std::string>{
                R"(bxagent-run-error {"chat_id":"c","error":"Run aborted by user","run_id":"r"})"});

  // When the POST fails instead, its failure is the only event.
  harness.app->clear_events();
  script = [](const ReceivedRequest&, ServerConnection& c) {
    c.pause(300ms);
    c.close_after();
  };
  ASSERT_TRUE(run_request(data("c", server.url("/a"))).ok);
  ASSERT_TRUE(server.wait_for_requests(3));
  EXPECT_EQ(abort("c").text, "true");
  ASSERT_TRUE(wait_until_no_live_runs());
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(
      page_events(),
      std::vector<std::string>{
          R"(bxagent-run-error {"chat_id":"c","error":"Failed to initiate run: error sending request for url ()" +
          server.url("/a") + ")\"}"});
}

TEST_F(AgentRunTest, ASecondRunOfTheChatTakesTheAbort) {
  // Each stream sends its run's name, then waits for the test to let the first one finish.
  std::atomic<bool> release_first{false};
  script = [&release_first](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") {
      const Json body = Json::parse(r.body);
      return c.respond(200, Json{{"run_id", body["which"]}}.dump());
    }
    if (!c.begin_stream()) return;
    const bool first = r.target.find("/first/") != std::string::npos;
    c.send(sse(R"({"event":"message.delta","delta":"started"})"));
    if (!first) return (void)c.wait_for_peer_close();
    while (!release_first)
      if (!c.pause(5ms)) return;
    c.send(sse(R"({"event":"message.delta","delta":"still here"})"));
  };
  Json first = data("chat", server.url("/a"));
  first["body"] = {{"which", "first"}};
  first["run_id"] = "1";
  Json second = first;
  second["body"] = {{"which", "second"}};
  second["run_id"] = "2";
  ASSERT_TRUE(run_request(first).ok);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-message-delta", 1));
  ASSERT_TRUE(run_request(second).ok);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-message-delta", 2));
  EXPECT_EQ(abort("chat").text, "true");
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
  EXPECT_EQ(harness.app->events_named("bxagent-run-error")[0].payload,
            R"({"chat_id":"chat","error":"Run aborted by user","run_id":"second"})");
  EXPECT_TRUE(wait_for_live_runs(1));  // the first goes on, no longer abortable
  release_first = true;
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-message-delta", 3));
  ASSERT_TRUE(wait_until_no_live_runs());
  EXPECT_EQ(harness.app->count("bxagent-run-error"), 1u);
  EXPECT_NE(harness.app->events().back().payload.find(R"("run_id":"first")"), std::string::npos);
}

TEST_F(AgentRunTest, RunKeysAndRepeats) {
  std::atomic<bool> release{false};
  script = [&release](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"r"})");
    if (!c.begin_stream()) return;
    while (!release)
      if (!c.pause(5ms)) return;
  };
  const std::string url = server.url("/a");
  auto with_run_id = [&](const char* chat, Json run_id) {
    Json d = data(chat, url);
    d["run_id"] = std::move(run_id);
    return d;
  };
  // a:b with c, then a with b:c: one key, so the second is a repeat while the first lives.
  EXPECT_EQ(run_request(with_run_id("a:b", "c")).text, "null");
  ASSERT_TRUE(server.wait_for_requests(2));
  EXPECT_EQ(run_request(with_run_id("a", "b:c")).text, "null");
  // r1 and " r1" are different keys; blank, empty or null run ids claim nothing.
  EXPECT_TRUE(run_request(with_run_id("x", "r1")).ok);
  EXPECT_TRUE(run_request(with_run_id("x", " r1")).ok);
  EXPECT_TRUE(run_request(with_run_id("x", "r1")).ok);  // repeat
  for (const Json& blank : {Json(nullptr), Json(""), Json(" \t\u00A0"), Json(" \t\u00A0")})
    EXPECT_TRUE(run_request(with_run_id("y", blank)).ok);
  ASSERT_TRUE(server.wait_for_requests(2 * 7));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.requests().size(), 2u * 7);  // a:b:c, x:r1, x: r1 and four blank runs
  EXPECT_EQ(live_runs(), 3u);
  // The a chat never got a sender: its request was a repeat.
  EXPECT_EQ(abort("a").text, "false");
  release = true;
  ASSERT_TRUE(wait_until_no_live_runs());
  // A chat whose run has ended still has its entry: true, and no event.
  EXPECT_EQ(abort("a:b").text, "true");
  EXPECT_EQ(abort("a:b").text, "false");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(harness.app->count("bxagent-run-error"), 0u);
}

TEST_F(AgentRunTest, AStalledStreamDoesNotHoldUpOtherRuns) {
  script = [](const ReceivedRequest& r, ServerConnection& c) {
    const Json body = Json::parse(r.body.empty() ? "{}" : r.body);
    if (r.method == "POST") return c.respond(200, Json{{"run_id", body["chat_id"]}}.dump());
    if (!c.begin_stream()) return;
    if (r.target.find("/stalled/") != std::string::npos) return (void)c.wait_for_peer_close();
    for (int i = 0; i < 50; ++i)
      if (!c.send(sse(R"({"event":"message.delta","delta":"."})")) || !c.pause(1ms)) return;
  };
  ASSERT_TRUE(run_request(data("stalled", server.url("/a"))).ok);
  ASSERT_TRUE(server.wait_for_requests(2));
  ASSERT_TRUE(run_request(data("busy", server.url("/a"))).ok);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-message-delta", 50));
  EXPECT_EQ(abort("stalled").text, "true");
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-error", 1));
}

// Pages that are behind hold the stream in the connection: the server's writes stop, nothing
// piles up in memory, and once they catch up every event comes, in order, to the end.
TEST_F(AgentRunTest, PagesThatAreBehindHoldTheStreamUntilTheyCatchUp) {
  // 12 MB: three times what the connection's buffers took here.
  constexpr int kEvents = 1200;
  // What the server met: the peer stopping reading (and how much had gone by then), or the
  // end of the stream.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> sent_when_held;
  bool all_sent = false;
  script = [&](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"held"})");
    if (!c.begin_stream()) return;
    const std::string padding(10000, 'x');
    int sent = 0;
    const auto held = [&] {
      std::lock_guard lock(mutex);
      if (!sent_when_held) sent_when_held = sent;
      changed.notify_all();
    };
    for (int i = 0; i < kEvents; ++i) {
      // A new iteration each time: the page's full message stays one delta long.
      const std::string n = std::to_string(i);
      if (!c.send_noting_stalls(sse(R"({"event":"message.delta","iteration":)" + n +
                                    R"(,"delta":")" + n + "." + padding + "\"}"),
                                held))
        return;
      ++sent;
    }
    c.send(sse("[DONE]"));
    std::lock_guard lock(mutex);
    all_sent = true;
    changed.notify_all();
  };
  harness.app->set_behind(true);
  ASSERT_TRUE(run_request(data("held", server.url("/a"))).ok);
  ASSERT_TRUE(harness.app->wait_for_held(1));
  {
    // The server's writes stop once the connection's buffers are full: the client stopped
    // reading. A client that reads on into memory lets the server write to the end instead.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return sent_when_held || all_sent; }));
    ASSERT_TRUE(sent_when_held) << "the server wrote the whole stream into a held connection";
    EXPECT_LT(*sent_when_held, kEvents * 2 / 3) << "the client read on into a held stream";
  }
  EXPECT_LT(harness.app->count("bxagent-run-message-delta"), 10u);

  harness.app->set_behind(false);
  ASSERT_TRUE(harness.app->wait_for_count("bxagent-run-message-delta", kEvents, 60s));
  ASSERT_TRUE(wait_until_no_live_runs());
  const auto deltas = harness.app->events_named("bxagent-run-message-delta");
  ASSERT_EQ(deltas.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; i += 47) {
    const std::string delta = Json::parse(deltas[i].payload).at("delta").get<std::string>();
    EXPECT_EQ(delta.substr(0, delta.find('.')), std::to_string(i));
  }
}

}  // namespace
}  // namespace brindlex::testing

namespace brindlex::testing {
namespace {

// The client's total limit also bounds a stream: here 300 ms in place of 1800 s.
TEST(AgentRunTimeLimit, AStreamOutlivingTheLimitEndsWithoutAPageEvent) {
  TestAgentServer server([](const ReceivedRequest& r, ServerConnection& c) {
    if (r.method == "POST") return c.respond(200, R"({"run_id":"r"})");
    if (!c.begin_stream()) return;
    c.send("data: {\"event\":\"message.delta\",\"delta\":\"x\"}\n\n");
    c.wait_for_peer_close();
  });
  auto client = make_curl_http_client(HttpClientOptions{std::chrono::milliseconds(300)});
  ASSERT_TRUE(client.ok());
  auto app = std::make_shared<FakeAppHandle>();
  auto inflight = std::make_shared<InflightRuns>();
  inflight->keys.insert("c:1");
  auto [sender, receiver] = make_watch_channel(false);
  AgentRunParams params;
  params.app = app;
  params.guard = InflightRunGuard("c:1", inflight);
  params.url = server.url("/a");
  params.chat_id = "c";
  params.body = Json::object();
  params.client = *client;
  params.abort = std::move(receiver);
  const auto start = std::chrono::steady_clock::now();
  run_agent_stream(std::move(params));
  for (;;) {
    {
      std::lock_guard lock(inflight->mutex);
      if (inflight->keys.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(app->events().size(), 1u);  // the one delta, and no error
  EXPECT_EQ(app->count("bxagent-run-message-delta"), 1u);
  (*client)->shutdown();
}

}  // namespace
}  // namespace brindlex::testing
