#include "agent/agent_run.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(AgentEventsUrl, TrailingSlashesAndRunsAreRemovedFromTheBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/agent", "http://h/agent/runs/R/events"},
      {"http://h/agent/", "http://h/agent/runs/R/events"},
      {"http://h/agent///", "http://h/agent/runs/R/events"},
      {"http://h/agent/runs", "http://h/agent/runs/R/events"},
      {"http://h/agent/runs/", "http://h/agent/runs/R/events"},
      {"http://h/agent/runs/runs", "http://h/agent/runs/R/events"},
      {"http://h/runs//runs", "http://h/runs//runs/R/events"},
      {"http://h/agent/Runs", "http://h/agent/Runs/runs/R/events"},
      {"http://h/agent/runs?x=1", "http://h/agent/runs?x=1/runs/R/events"},
      {"http://h", "http://h/runs/R/events"},
  };
  for (const auto& [url, events] : cases) EXPECT_EQ(agent_events_url(url, "R"), events) << url;
  // The run id goes in unchanged.
  EXPECT_EQ(agent_events_url("http://h/a", ""), "http://h/a/runs//events");
  EXPECT_EQ(agent_events_url("http://h/a", "x/y z"), "http://h/a/runs/x/y z/events");
}

TEST(HttpStatusText, RegisteredReasonOrUnknown) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(413), "413 Payload Too Large");
  EXPECT_EQ(http_status_text(414), "414 URI Too Long");
  EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http_status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(http_status_text(425), "425 Too Early");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http_status_text(199), "199 <unknown status code>");
}

}  // namespace
}  // namespace brindlex
