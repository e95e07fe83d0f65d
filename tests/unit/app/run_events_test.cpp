#include "app/run_events.h"

#include <gtest/gtest.h>

#include "app/managed_states.h"
#include "fake_app_handle.h"

namespace brindlex {
namespace {

TEST(RunEvents, ReopenOpensASecondaryWindowOnlyWhenNoneIsVisible) {
  testing::FakeAppHandle app;
  ManagedStates states;
  handle_run_event(app, states,
                   RunEvent{.kind = RunEventKind::Reopen, .has_visible_windows = true});
  EXPECT_TRUE(app.window_labels().empty());
  handle_run_event(app, states, RunEvent{.kind = RunEventKind::Reopen});
  ASSERT_EQ(app.window_labels().size(), 1u);
  EXPECT_TRUE(app.window_labels()[0].starts_with("brindlex-win-1-"));
  handle_run_event(app, states, RunEvent{.kind = RunEventKind::ExitRequested});
  handle_run_event(app, states, RunEvent{.kind = RunEventKind::Other});
  EXPECT_EQ(app.window_labels().size(), 1u);
}

}  // namespace
}  // namespace brindlex
