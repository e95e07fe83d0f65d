#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/run_app.h"
#include "fake_app_handle.h"

namespace brindlex {
namespace {

// Records the order of start-up. The main window's creation stands in for its first page
// load: the page calls a command at once.
class RecordingAppHandle : public testing::FakeAppHandle {
 public:
  std::function<void(const WindowSettings&)> on_create;
  Status create_window(const WindowSettings& settings) override {
    Status created = FakeAppHandle::create_window(settings);
    if (created && on_create) on_create(settings);
    return created;
  }
};

// A shell without a display: run() plays the ready event, then hands the loop's end to the
// run-event handler.
class FakeShell : public WebViewShell {
 public:
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::optional<std::string> build_error;
  WebViewShellSetup setup;
  std::function<void(FakeShell&)> while_running;

  Status build(WebViewShellSetup s) override {
    if (build_error) return fail(*build_error);
    setup = std::move(s);
    return Status::success();
  }
  std::shared_ptr<AppHandle> handle() override { return app; }
  int run(std::function<void()> on_ready, RunEventHandler on_run_event) override {
    on_ready();
    if (while_running) while_running(*this);
    if (on_run_event) on_run_event(*app, RunEvent{RunEventKind::Exit});
    return 0;
  }
};

GeneratedContext test_context() {
  GeneratedContext context;
  context.config.product_name = "Brindlex";
  context.config.identifier = "com.brindlex.app";
  WindowSettings main_window;
  main_window.label = "main";
  main_window.title = "Brindlex";
  context.config.windows.push_back(main_window);
  WindowSettings later;
  later.label = "not-at-start";
  later.create = false;
  context.config.windows.push_back(later);
  return context;
}

// Sends one page call through the shell's page-call entry and waits for the reply.
std::future<CommandReply> page_call(FakeShell& shell, const std::string& command,
                                    const std::string& payload = "{}") {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  CommandRequest request;
  request.command = command;
  request.payload = payload;
  request.window_label = "main";
  request.reply = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
  shell.setup.page_call(std::move(request));
  return promise->get_future();
}

TEST(Startup, ReadyCreatesTheMainWindowThenRunsTheHookThenReportsReady) {
  FakeShell shell;
  ManagedStates states;
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  std::future<CommandReply> first_call;
  bool call_answered_before_hook_returned = false;

  shell.app->on_create = [&](const WindowSettings& settings) {
    note("window " + settings.label.substr(0, 13));
    // The page's first load calls a command before the set-up hook has run.
    if (settings.label == "main") first_call = page_call(shell, "window_create");
  };
  AppAssembly assembly;
  assembly.setup_hook = [&](AppHandle& app) -> Status {
    const auto labels = app.window_labels();
    note(std::string("hook, main window ") +
         (std::find(labels.begin(), labels.end(), "main") != labels.end() ? "open" : "missing"));
    call_answered_before_hook_returned =
        first_call.valid() &&
        first_call.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    return Status::success();
  };
  assembly.run_event_handler = [&](AppHandle&, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready) note("ready");
    if (event.kind == RunEventKind::Exit) note("exit");
  };
  shell.while_running = [&](FakeShell&) {
    ASSERT_TRUE(first_call.valid());
    ASSERT_EQ(first_call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const CommandReply reply = first_call.get();
    // The command found WindowManagerState: the first secondary window number.
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_TRUE(reply.text.starts_with("\"brindlex-win-1-")) << reply.text;
  };

  EXPECT_EQ(start_app(shell, std::move(assembly), states, test_context()), 0);
  EXPECT_FALSE(call_answered_before_hook_returned);
  EXPECT_EQ(order, (std::vector<std::string>{"window main", "hook, main window open", "ready",
                                             "window brindlex-win-", "exit"}));
}

TEST(Startup, PageCallsMadeBeforeReadyAreAllAnsweredAfterIt) {
  FakeShell shell;
  ManagedStates states;
  std::vector<std::future<CommandReply>> calls;
  shell.app->on_create = [&](const WindowSettings& settings) {
    if (settings.label != "main") return;
    for (int i = 0; i < 3; ++i) calls.push_back(page_call(shell, "window_create"));
    calls.push_back(page_call(shell, "no_such_command"));
  };
  shell.while_running = [&](FakeShell&) {
    std::vector<std::string> labels;
    for (auto& call : calls) {
      ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      labels.push_back(call.get().text);
    }
    EXPECT_EQ(labels.back(), "Command no_such_command not found");
    labels.pop_back();
    // Three numbers were taken, one each (commands run concurrently, so in any order).
    std::sort(labels.begin(), labels.end());
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(labels[i].starts_with("\"brindlex-win-" + std::to_string(i + 1) + "-"));
  };
  EXPECT_EQ(start_app(shell, AppAssembly{}, states, test_context()), 0);
}

TEST(Startup, TheShellIsGivenTheAssembly) {
  FakeShell shell;
  ManagedStates states;
  AppAssembly assembly = application_assembly(states);
  assembly.setup_hook = nullptr;  // the migration has tests of its own
  std::vector<std::string> menu_events;
  assembly.menu_builder = [](AppHandle&, const PackageInfo&) -> Result<MenuNode> {
    auto item =
        std::make_shared<MenuNode>(MenuNode{.kind = MenuNodeKind::Item, .id = "x", .text = "X"});
    MenuNode bar{.kind = MenuNodeKind::Menu};
    bar.items.push_back(menu_node(MenuNodeKind::Submenu, "File", {item}));
    return bar;
  };
  assembly.menu_event_handlers.push_back(
      [&](AppHandle&, std::string_view id) { menu_events.emplace_back(id); });
  shell.while_running = [&](FakeShell& s) {
    EXPECT_EQ(s.setup.application_id, "com.brindlex.app");
    EXPECT_EQ(s.setup.page_scheme, "brindlex-test");
    ASSERT_EQ(s.setup.menu.items.size(), 1u);
    s.setup.menu_event(*s.app, "x");
    ASSERT_TRUE(s.setup.media_policy);
    EXPECT_EQ(s.setup.media_policy(MediaPermissionKind::Microphone),
              MediaPermissionDecision::Allow);
    EXPECT_EQ(s.setup.media_policy(MediaPermissionKind::Other), MediaPermissionDecision::Default);
    // Without an asset table every page is absent, with the serving error's text.
    Result<ServedAsset> served = s.setup.serve_page("/index.html");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), "asset not found: /index.html");
  };
  // The page scheme is the configured one, not the shell's default.
  GeneratedContext context = test_context();
  context.config.security.page_scheme = "brindlex-test";
  EXPECT_EQ(start_app(shell, std::move(assembly), states, context), 0);
  EXPECT_EQ(menu_events, std::vector<std::string>{"x"});
  // Windows not marked to be created at start are not created.
  EXPECT_FALSE(shell.app->window("not-at-start"));
}

using StartupDeathTest = ::testing::Test;

TEST(StartupDeathTest, FailuresStopWithTheirMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start = [](std::function<void(FakeShell&, AppAssembly&)> arrange) {
    FakeShell shell;
    ManagedStates states;
    AppAssembly assembly;
    arrange(shell, assembly);
    start_app(shell, std::move(assembly), states, test_context());
  };
  EXPECT_EXIT(start([](FakeShell& s, AppAssembly&) { s.build_error = "cannot open display: "; }),
              ::testing::ExitedWithCode(1),
              "^error while building brindlex desktop application: cannot open display: \n$");
  EXPECT_EXIT(start([](FakeShell&, AppAssembly& a) {
                a.menu_builder = [](AppHandle&, const PackageInfo&) -> Result<MenuNode> {
                  return fail("bad");
                };
              }),
              ::testing::ExitedWithCode(1),
              "^error while building brindlex desktop application: bad\n$");
  EXPECT_EXIT(start([](FakeShell& s, AppAssembly&) { s.app->fail_create_window("no window"); }),
              ::testing::ExitedWithCode(1), "^Failed to setup app: no window\n$");
  EXPECT_EXIT(start([](FakeShell&, AppAssembly& a) {
                a.setup_hook = [](AppHandle&) -> Status { return fail("copy failed"); };
              }),
              ::testing::ExitedWithCode(1), "^Failed to setup app: copy failed\n$");
}

TEST(Startup, TheConfigurationThreadHasAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  Status ran = run_on_configuration_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kConfigurationStackBytes);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(StartupDeathTest, AThreadThatCannotStartIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With no room left for another mapping, the 8 MiB stack cannot be had.
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 1;
        setrlimit(RLIMIT_AS, &limit);
        Status ran = run_on_configuration_thread([] {});
        std::fprintf(stderr, "%s\n", ran ? "started" : ran.error().c_str());
        std::_Exit(ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(1),
      "^unable to create thread with 8MiB stack: .+ \\(os error 11\\)\n$");
}
#endif

}  // namespace
}  // namespace brindlex
