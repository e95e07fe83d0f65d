#include "workspace/ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "command_harness.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

struct Expected {
  std::uint16_t port;
  std::uint32_t pid;
  std::string command_name;
};

std::vector<Expected> flatten(const std::map<std::uint16_t, ListeningRecord>& records) {
  std::vector<Expected> out;
  for (const auto& [port, r] : records) {
    EXPECT_EQ(port, r.port);
    out.push_back({r.port, r.pid, r.command_name});
  }
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.port == b.port && a.pid == b.pid && a.command_name == b.command_name;
}

void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.port << ", " << e.pid << ", " << e.command_name << "}";
}

TEST(LsofParser, FieldLines) {
  struct Row {
    const char* what;
    std::string output;
    std::vector<Expected> expected;
  } rows[] = {
      {"one port over IPv4 and IPv6",
       "p1234\ncnode\nf21\nn*:3000\nf22\nn[::1]:3000\n",
       {{3000, 1234, "node"}}},
      {"names without a port",
       "p1\ncsrv\nn127.0.0.1\nn*:*\nn127.0.0.1:\nn[::1]:http\nn*:70000\nn*:5432\n",
       {{5432, 1, "srv"}}},
      {"a bad pid voids names until the next good one",
       "pabc\ncnode\nn*:3000\np-5\nn*:3001\np4294967296\nn*:3002\np7\ncnode\nn*:3003\n",
       {{3003, 7, "node"}}},
      {"excluded services, any letter case",
       "p1\ncAirPlayXPCHelper\nn*:7000\np2\ncMyAPPLEd\nn*:7001\np3\ncGoogle Drive\nn*:7002\n"
       "p4\ncCode Helper (Plugin)\nn*:7003\np5\ncrapportd\nn*:7004\np6\ncweb\nn*:7005\n",
       {{7005, 6, "web"}}},
      {"ephemeral ports only for node, python and docker, letter case counting",
       "p1\ncnode\nn*:50000\np2\ncpython3\nn*:50001\np3\ncdocker-proxy\nn*:50002\n"
       "p4\ncPython\nn*:50003\np5\ncmyserver\nn*:49151\np6\ncmyserver\nn*:49152\n"
       "p7\ncNode\nn*:65535\n",
       {{49151, 5, "myserver"},
        {50000, 1, "node"},
        {50001, 2, "python3"},
        {50002, 3, "docker-proxy"}}},
      {"the first listener of a port wins",
       "p10\ncfirst\nn*:8080\np11\ncsecond\nn*:8080\nn*:8081\n",
       {{8080, 10, "first"}, {8081, 11, "second"}}},
      {"a new pid clears the command name", "p1\ncnode\np2\nn*:50000\nn*:3000\n", {{3000, 2, ""}}},
      {"trimmed lines, blank lines and other fields",
       "\r\n  p9\r\n\tcweb server  \r\n\n  f3\nt IPv4\nn127.0.0.1:4000 \r\n",
       {{4000, 9, "web server"}}},
      {"nothing", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(flatten(parse_lsof_listeners(row.output)), row.expected);
  }
}

TEST(Classification, FirstMatchingRuleInTableOrder) {
  struct Row {
    std::string command_line, process_name;
    std::string name;
    std::optional<std::string> framework;
  } rows[] = {
      {"node /opt/brindlex/agent/main.js", "node", "Brindlex Agent Runtime", "Brindlex"},
      {"/usr/local/bin/BXAGENT serve", "bxagent", "Brindlex Agent Runtime", "Brindlex"},
      {"node ./node_modules/.bin/next dev --vite", "node", "Vite Dev Server", "Vite"},
      {"node ./node_modules/.bin/NEXT dev", "node", "Next.js App", "Next.js"},
      {"python -m uvicorn app:main", "python3", "FastAPI Backend", "FastAPI"},
      {"fastapi run main.py", "python3", "FastAPI Backend", "FastAPI"},
      {"streamlit run app.py", "python3", "Streamlit App", "Streamlit"},
      {"flask run", "python3", "Flask App", "Flask"},
      {"django-admin runserver", "python3", "Django App", "Django"},
      {"", "com.docker.backend", "Docker Service", "Docker"},
      {"/usr/bin/dockerd -H fd://", "dockerd", "Docker Service", "Docker"},
      {"node mongo-proxy.js", "node", "MongoDB", "Database"},
      {"/usr/bin/mongod --port 27017", "mongod", "MongoDB", "Database"},
      {"redis-server *:6379", "redis-server", "Redis", "Cache"},
      {"postgres -D /var/lib/postgresql", "postgres", "PostgreSQL", "Database"},
      {"/opt/app/server.js", "node", "Node.js App", "Node.js"},
      {"/srv/app", "Python3.11", "Python Server", "Python"},
      {"/usr/bin/myserver --port 1", "myserver", "myserver", std::nullopt},
      {"", "MyServer", "MyServer", std::nullopt},
      {"", "", "Local Web App", std::nullopt},
      // Node in the command line alone is not enough for rule 12.
      {"/usr/bin/node-ish", "srv", "srv", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command_line + " / " + row.process_name);
    const Classification c = classify_process(row.command_line, row.process_name);
    EXPECT_EQ(c.name, row.name);
    EXPECT_EQ(c.framework, row.framework);
  }
}

TEST(ProcessItems, CompletedFromTheSnapshotAndWrittenWithoutAbsentMembers) {
  const auto records = parse_lsof_listeners(
      "p100\ncnode\nn*:5173\n"       // found, with arguments
      "p200\ncmyserver\nn*:8000\n"   // ended before the listing: lsof's name alone
      "p300\nckworker\nn*:3000\n"    // found without arguments
      "p400\ncpython3\nn*:9000\n");  // found with an empty name
  ProcessSnapshot snapshot;
  snapshot.add(100, {"node", {"node", "./node_modules/.bin/vite", "--port", "5173"}});
  snapshot.add(300, {"kthread", {}});
  snapshot.add(400, {"", {"/usr/bin/python3", "serve.py", ""}});

  const std::vector<ProcessItem> items = build_process_items(records, snapshot);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(
      process_items_json(items),
      "["
      R"({"id":"port-3000-300","port":3000,"pid":300,"name":"kthread","url":"http://localhost:3000","status":"running","command":"kworker"},)"
      R"({"id":"port-5173-100","port":5173,"pid":100,"name":"Vite Dev Server","url":"http://localhost:5173","status":"running","command":"node ./node_modules/.bin/vite --port 5173","framework":"Vite"},)"
      R"({"id":"port-8000-200","port":8000,"pid":200,"name":"myserver","url":"http://localhost:8000","status":"running","command":"myserver"},)"
      R"({"id":"port-9000-400","port":9000,"pid":400,"name":"Python Server","url":"http://localhost:9000","status":"running","command":"/usr/bin/python3 serve.py ","framework":"Python"})"
      "]");
  EXPECT_EQ(process_items_json({}), "[]");
}

TEST(PortsCommands, ListWithoutLsofIsEmpty) {
  const fs::path empty =
      fs::temp_directory_path() / ("ports-no-lsof-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.c_str(), 1);
  testing::CommandHarness harness;
  const CommandReply reply = harness.call("ports_list", std::string(R"({"targetOs":"linux"})"));
  ::setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(empty);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "[]");
}

TEST(PortsCommands, StopRefusesWhatNamesNoSingleKnownProcess) {
  std::uint64_t pid_max = 4194304;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;  // pids stay below it
  testing::CommandHarness harness;
  for (const std::uint64_t pid :
       {std::uint64_t{0}, pid_max, std::uint64_t{2147483648}, std::uint64_t{4294967295}}) {
    SCOPED_TRACE(pid);
    const CommandReply reply = harness.call("ports_stop", Json{{"pid", pid}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "false");
  }
  CommandReply reply = harness.call("ports_stop", std::string(R"({"pid":-1})"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(
      reply.text,
      "invalid args `pid` for command `ports_stop`: invalid value: integer `-1`, expected u32");
  reply = harness.call("ports_stop", std::string("{}"));
  EXPECT_EQ(
      reply.text,
      "invalid args `pid` for command `ports_stop`: command ports_stop missing required key pid");
}

TEST(PortsCommands, OpenExternalHandsTheUrlOverAsItCame) {
  testing::CommandHarness harness;
  const std::string url = "http://localhost:3000/?q=$(touch /tmp/x)&b='\"; echo";
  CommandReply reply = harness.call("ports_open_external", Json{{"url", url}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "true");
  EXPECT_EQ(harness.app->opened_urls(), std::vector<std::string>{url});

  harness.app->fail_open_url("no handler for scheme");
  reply = harness.call("ports_open_external", Json{{"url", "foo:bar"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "no handler for scheme");
}

}  // namespace
}  // namespace brindlex
