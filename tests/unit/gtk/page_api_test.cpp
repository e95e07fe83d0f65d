// The page API script as the shell builds it, run in a bare script engine whose window stands in
// for a web view's: the names it is given, the calls it posts to the handlers the shell
// registers, and the batches the shell writes for it.
#include "gtk/page_api.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "gtk/page_entries.h"
#include "shell/page_protocol.h"

namespace brindlex {
namespace {

constexpr const char* kToken = "token0123456789";

// A script context with a window that has the shell's two message handlers (which record what
// is posted; a direct call is answered with reply_text) and what else the script uses of a page.
class PageApiScript : public ::testing::Test {
 protected:
  // Every test's context runs on one engine, made once and kept to the end: an engine that is
  // torn down releases shared pointers made inside JavaScriptCore, whose types UBSan's vptr
  // check, built into the test program, cannot tell.
  void SetUp() override {
    static JSCVirtualMachine* const engine = jsc_virtual_machine_new();
    context_ = jsc_context_new_with_virtual_machine(engine);
  }
  void TearDown() override { g_object_unref(context_); }

  // Sets up a page whose location has protocol, then runs the script built for scheme.
  void load(const std::string& protocol, const std::string& scheme) {
    std::string stubs = "globalThis.window = globalThis; var posted = [], batches = [];";
    stubs += "window.location = {protocol: ";
    append_json_string(stubs, protocol);
    stubs += "}; window.webkit = {messageHandlers: {}};";
    stubs += "window.webkit.messageHandlers[";
    append_json_string(stubs, page_protocol::kCallHandler);
    stubs +=
        "] = {postMessage(message) { posted.push(message); "
        "return Promise.resolve('{\"b\":2,\"a\":1}'); }};";
    stubs += "window.webkit.messageHandlers[";
    append_json_string(stubs, page_protocol::kBatchHandler);
    stubs += "] = {postMessage(message) { batches.push(message); }};";
    stubs +=
        "globalThis.queueMicrotask = (f) => Promise.resolve().then(f);"
        "globalThis.MessageChannel = class { constructor() { this.port1 = {};"
        " this.port2 = {postMessage() {}}; } };"
        "globalThis.setTimeout = () => {};";
    run(stubs);
    run(page_api_script(scheme, kToken));
  }

  // Runs code (its promise reactions too) and gives its value as JSON; fails on an exception.
  std::string run(const std::string& code) {
    JSCValue* value =
        jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code.substr(0, 200);
      jsc_context_clear_exception(context_);
    }
    std::string json;
    if (value) {
      if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) json = text;
        g_free(text);
      }
      g_object_unref(value);
    }
    return json;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(PageApiScript, AnAppPageGetsTheApiAndItsCallsReachTheShellsHandlers) {
  load("brindlex-test:", "brindlex-test");
  EXPECT_EQ(run("typeof window.brindlex.invoke + ' ' + typeof window.brindlex.listen"),
            "\"function function\"");
  // A lone call goes to the call handler, and its reply's JSON keeps its key order.
  run("var replied; brindlex.invoke('fs_read', {path: 'a'}).then((v) => { replied = v; });");
  EXPECT_EQ(run("posted"),
            std::string("[[\"") + kToken + R"(","fs_read","{\"path\":\"a\"}",false]])");
  EXPECT_EQ(run("JSON.stringify(replied)"), R"("{\"b\":2,\"a\":1}")");
  // Calls of one task go together to the batch handler; their replies come with the events,
  // in the entries the shell writes.
  run("var settled = []; for (const name of ['one', 'two'])"
      " brindlex.invoke(name).then((v) => settled.push([name, v]), (e) => settled.push([name, "
      "'rejected', e]));");
  EXPECT_EQ(run("batches.length + ' ' + batches[0][0]"), std::string("\"1 ") + kToken + "\"");
  const std::string ids = run("JSON.parse(batches[0][1]).map((call) => call[3])");
  std::vector<double> call_ids;
  Json parsed;
  ASSERT_TRUE(parse_json(ids, parsed) && parsed.is_array() && parsed.size() == 2) << ids;
  for (const Json& id : parsed) call_ids.push_back(id.get<double>());
  auto first = std::make_shared<std::string>();
  append_reply_entry(*first, call_ids[0], CallOutcome::Succeeded, R"({"z":1,"y":[2]})");
  auto second = std::make_shared<std::string>();
  append_reply_entry(*second, call_ids[1], CallOutcome::Failed, "no such command");
  run(delivery_script({first, second}));
  EXPECT_EQ(run("settled"), R"([["one",{"z":1,"y":[2]}],["two","rejected","no such command"]])");
}

TEST_F(PageApiScript, EventsOfABatchReachTheirListeners) {
  load("brindlex-test:", "brindlex-test");
  run("var got = []; brindlex.listen('terminal', (p) => got.push(p));");
  auto value = std::make_shared<std::string>();
  append_event_entry(*value, "terminal", R"({"data":"a"})");
  auto text = std::make_shared<std::string>();
  append_event_entry(*text, "terminal", R"({"__proto__":1})");  // parsed by the page itself
  auto other = std::make_shared<std::string>();
  append_event_entry(*other, "other", "1");
  run(delivery_script({value, other, text}));
  EXPECT_EQ(run("got"), R"([{"data":"a"},{"__proto__":1}])");
}

TEST_F(PageApiScript, APageOfAnyOtherSchemeGetsNothing) {
  for (const char* protocol : {"brindlex:", "https:", "brindlex-test-2:"}) {
    load(protocol, "brindlex-test");
    std::string sink = "typeof window[";
    append_json_string(sink, page_protocol::kEventSink);
    sink += "]";
    EXPECT_EQ(run("typeof window.brindlex + ' ' + " + sink), "\"undefined undefined\"") << protocol;
  }
}

TEST(AppPage, IsAPageOfTheSchemeOnly) {
  struct Case {
    const char* uri;
    const char* scheme;
    bool app;
  };
  const Case cases[] = {
      {"brindlex://localhost/index.html", "brindlex", true},
      {"brindlex:", "brindlex", true},
      {"brindlexx://localhost/", "brindlex", false},
      {"brindlex", "brindlex", false},
      {"https://brindlex:8/", "brindlex", false},
      {"other://localhost/", "other", true},
      {"brindlex://localhost/", "other", false},
      {"brindlex://localhost/", "", false},
      {nullptr, "brindlex", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_app_page(c.uri, c.scheme), c.app) << (c.uri ? c.uri : "null") << " " << c.scheme;
}

}  // namespace
}  // namespace brindlex
