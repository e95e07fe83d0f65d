#include "plugins/plugins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/page_call.h"
#include "base/file_read.h"
#include "fake_plugin_host.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::PluginHarness;

std::string refused(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class Plugins : public ::testing::Test {
 protected:
  Plugins()
      : root(fs::temp_directory_path() /
             ("plugins-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        harness(root) {}
  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(harness.folders.data);
    fs::create_directories(root / "outside");
  }
  void TearDown() override { fs::remove_all(root); }

  CommandReply call(const std::string& command, const Json& args = Json::object(),
                    const std::string& window = "main", PageOrigin origin = PageOrigin::Shell) {
    return harness.call(command, args, window, origin);
  }

  // A call whose payload is the page's own JSON text, as it arrives.
  CommandReply call_text(const std::string& command, const std::string& payload) {
    CommandRequest request;
    request.command = command;
    request.payload = payload;
    request.window_label = "main";
    request.page_origin = PageOrigin::Shell;
    return harness.base.send(std::move(request));
  }

  fs::path root;
  PluginHarness harness;
};

TEST_F(Plugins, RefusedCallsNeverReachAModule) {
  struct Case {
    std::string command;
    std::string window;
    PageOrigin origin;
  };
  const std::vector<Case> cases = {
      {"plugin:window|set_size", "main", PageOrigin::Shell},
      {"plugin:window|set_position", "brindlex-win-2-aaaa1111", PageOrigin::Shell},
      {"plugin:fs|write_file", "main", PageOrigin::Shell},
      {"plugin:fs|remove", "main", PageOrigin::Shell},
      {"plugin:window|start_dragging", "main", PageOrigin::Foreign},
      {"plugin:dialog|message", "main", PageOrigin::Foreign},
      {"plugin:process|exit", "main", PageOrigin::Foreign},
  };
  for (const Case& c : cases) {
    const CommandReply reply =
        call(c.command, Json{{"message", "hi"}, {"path", "/etc/passwd"}}, c.window, c.origin);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.text, refused(c.command));
  }
  EXPECT_TRUE(harness.windowing->actions().empty());
  EXPECT_TRUE(harness.host->messages().empty());
  EXPECT_TRUE(harness.windowing->exits().empty());
}

TEST_F(Plugins, WindowCommandsReachTheWindowsFromEveryWindow) {
  harness.windowing->add_window("brindlex-win-1-0a1b2c3d");
  harness.windowing->set_cursor(PhysicalPosition{5, 5});
  for (const char* label : {"main", "brindlex-win-1-0a1b2c3d"}) {
    const CommandReply reply = call("plugin:window|start_dragging", Json{{"label", label}}, label);
    EXPECT_TRUE(reply.ok) << reply.text;
  }
  const auto actions = harness.windowing->actions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0], std::make_pair(std::string("main"), WindowAction::StartDragging));
  EXPECT_EQ(actions[1].first, "brindlex-win-1-0a1b2c3d");
}

TEST_F(Plugins, EveryGrantedCommandAnswers) {
  // Calls with no arguments: some fail on a missing argument, but each gets its own answer
  // (never "not found"), and the dialogs and process commands are answered by the fake.
  for (const auto& [key, grants] : harness.layer->capability().allowed) {
    if (key == "plugin:process|exit" || key == "plugin:process|restart" ||
        key == "plugin:window|close")
      continue;
    const CommandReply reply = call(key);
    EXPECT_EQ(reply.text.find("not found"), std::string::npos) << key << ": " << reply.text;
  }
}

TEST_F(Plugins, WithoutAPluginLayerEveryPluginCallIsRefused) {
  harness.base.env.plugins = nullptr;
  EXPECT_EQ(call("plugin:app|version").text, refused("plugin:app|version"));
}

TEST_F(Plugins, FsReadsInsideTheAppFoldersAndRefusesEverythingElse) {
  write_file(harness.folders.data / "deep" / "er" / "notes.txt", "line one\r\nline two\n");
  write_file(root / "outside" / "secret.txt", "secret");

  CommandReply reply = call("plugin:fs|read_text_file",
                            Json{{"path", (harness.folders.data / "deep/er/notes.txt").string()}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "\"line one\\r\\nline two\\n\"");

  // The page API's folder number for the app data folder (14) with a relative path.
  reply = call("plugin:fs|read_file",
               Json{{"path", "deep/er/notes.txt"}, {"options", {{"baseDir", 14}}}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_TRUE(reply.text.starts_with("[108,105,110,101,32,")) << reply.text;

  const std::string outside = (root / "outside" / "secret.txt").string();
  for (const char* command : {"plugin:fs|read_text_file", "plugin:fs|read_file", "plugin:fs|exists",
                              "plugin:fs|read_text_file_lines"}) {
    reply = call(command, Json{{"path", outside}});
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.text, "forbidden path: " + outside) << command;
  }
  const std::string climbing =
      (harness.folders.data / ".." / ".." / "outside" / "secret.txt").string();
  reply = call("plugin:fs|read_text_file", Json{{"path", climbing}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("forbidden path: ")) << reply.text;

  reply = call("plugin:fs|read_text_file", Json{{"path", "deep/er/notes.txt"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "path must be absolute: deep/er/notes.txt");

  reply = call("plugin:fs|read_text_file", Json{{"options", Json::object()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("missing required key path"), std::string::npos) << reply.text;
}

// Inside the scope too, reads refuse what is not a regular file instead of waiting on it
// or reading it without end.
TEST_F(Plugins, FsReadsRefuseWhatIsNotARegularFile) {
  const fs::path fifo = harness.folders.data / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, harness.folders.data / "pipe-link");
  // A link that leads to a device outside the folders never passes the scope.
  fs::create_symlink("/dev/zero", harness.folders.data / "zero");
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, kNotRegularFileText},
      {harness.folders.data / "pipe-link", kNotRegularFileText},
      {harness.folders.data / "zero",
       "forbidden path: " + (harness.folders.data / "zero").string()},
  };
  for (const auto& [path, text] : cases) {
    for (const char* command :
         {"plugin:fs|read_text_file", "plugin:fs|read_file", "plugin:fs|read_text_file_lines"}) {
      const CommandReply reply = call(command, Json{{"path", path.string()}});
      EXPECT_FALSE(reply.ok) << command;
      EXPECT_EQ(reply.text, text) << command << " " << path;
    }
  }
}

// A missing name and ".." cannot walk a recursive mkdir out through a link: nothing is made,
// inside or outside. Inside the scope the same form makes what mkdir -p makes.
TEST_F(Plugins, FsMkdirWithAMissingNameAndDotDotStaysInside) {
  fs::create_directory_symlink(root / "outside", harness.folders.data / "escape");
  const Json recursive = {{"recursive", true}};
  for (const Json& args :
       {Json{{"path", (harness.folders.data / "missing/../escape/pwned").string()},
             {"options", recursive}},
        Json{{"path", "missing/../escape/pwned"},
             {"options", {{"recursive", true}, {"baseDir", 14}}}}}) {
    const CommandReply reply = call("plugin:fs|mkdir", args);
    EXPECT_FALSE(reply.ok) << args.dump();
    EXPECT_TRUE(reply.text.starts_with("forbidden path: ")) << reply.text;
    EXPECT_FALSE(fs::exists(root / "outside" / "pwned"));
    EXPECT_FALSE(fs::exists(harness.folders.data / "missing"));
  }
  fs::create_directories(harness.folders.cache / "real");
  fs::create_directory_symlink(harness.folders.cache / "real", harness.folders.data / "to-cache");
  const CommandReply made =
      call("plugin:fs|mkdir", Json{{"path", (harness.folders.data / "new/../to-cache/x").string()},
                                   {"options", recursive}});
  ASSERT_TRUE(made.ok) << made.text;
  EXPECT_TRUE(fs::is_directory(harness.folders.data / "new"));
  EXPECT_TRUE(fs::is_directory(harness.folders.cache / "real" / "x"));
}

TEST_F(Plugins, FsMkdirExistsAndReadDir) {
  const fs::path made = harness.folders.cache / "a" / "b";
  CommandReply reply =
      call("plugin:fs|mkdir", Json{{"path", made.string()}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_TRUE(fs::is_directory(made));
  // The app folder itself may be made, and only inside the scope.
  reply = call("plugin:fs|mkdir",
               Json{{"path", harness.folders.log.string()}, {"options", {{"recursive", true}}}});
  EXPECT_TRUE(reply.ok) << reply.text;
  reply = call("plugin:fs|mkdir", Json{{"path", (root / "outside" / "new").string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(fs::exists(root / "outside" / "new"));
  // Without recursive an existing folder is an error of the system.
  reply = call("plugin:fs|mkdir", Json{{"path", made.string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("(os error 17)"), std::string::npos) << reply.text;

  // Recursive: an existing folder is fine, and the mode applies to the folder asked for.
  EXPECT_TRUE(
      call("plugin:fs|mkdir", Json{{"path", made.string()}, {"options", {{"recursive", true}}}})
          .ok);
  const fs::path private_dir = harness.folders.data / "x" / "private";
  reply = call("plugin:fs|mkdir", Json{{"path", private_dir.string()},
                                       {"options", {{"recursive", true}, {"mode", 0700}}}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(fs::status(private_dir).permissions(), fs::perms::owner_all);

  reply = call("plugin:fs|exists", Json{{"path", made.string()}});
  EXPECT_EQ(reply.text, "true");
  reply = call("plugin:fs|exists", Json{{"path", (made / "none").string()}});
  EXPECT_EQ(reply.text, "false");

  write_file(harness.folders.cache / "a" / "file.txt", "x");
  reply = call("plugin:fs|read_dir", Json{{"path", (harness.folders.cache / "a").string()}});
  ASSERT_TRUE(reply.ok) << reply.text;
  Json entries = Json::parse(reply.text);
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end(),
            [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(reply.text.find("{\"name\":"), 1u);  // declaration order
  EXPECT_EQ(entries[0],
            (Json{{"name", "b"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
  EXPECT_EQ(entries[1]["isFile"], true);
}

TEST_F(Plugins, FsReadsLinesUntilTheEndAndThenReleasesTheReader) {
  write_file(harness.folders.data / "lines.txt", "first\r\nsecond\n\nlast");
  CommandReply reply = call("plugin:fs|read_text_file_lines",
                            Json{{"path", (harness.folders.data / "lines.txt").string()}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json rid = Json::parse(reply.text);
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i)
    lines.push_back(call("plugin:fs|read_text_file_lines_next", Json{{"rid", rid}}).text);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"\"first\"", "\"second\"", "\"\"", "\"last\"", "null"}));
  reply = call("plugin:fs|read_text_file_lines_next", Json{{"rid", rid}});
  EXPECT_FALSE(reply.ok);

  // Closing a reader before its end releases it as well.
  reply = call("plugin:fs|read_text_file_lines",
               Json{{"path", (harness.folders.data / "lines.txt").string()}});
  const Json second = Json::parse(reply.text);
  EXPECT_TRUE(call("plugin:resources|close", Json{{"rid", second}}).ok);
  EXPECT_FALSE(call("plugin:fs|read_text_file_lines_next", Json{{"rid", second}}).ok);
  EXPECT_FALSE(call("plugin:resources|close", Json{{"rid", second}}).ok);
}

TEST_F(Plugins, OpenerOpensOnlyUrlsInItsScope) {
  for (const char* url : {"https://example.com/a?b=c", "mailto:team@example.com"}) {
    const CommandReply reply = call("plugin:opener|open_url", Json{{"url", url}});
    EXPECT_TRUE(reply.ok) << url << ": " << reply.text;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share"}) {
    const CommandReply reply = call("plugin:opener|open_url", Json{{"url", url}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.text, std::string("Not allowed to open url ") + url);
  }
  // A named program is never started for the page.
  CommandReply reply =
      call("plugin:opener|open_url", Json{{"url", "https://example.com"}, {"with", "xterm"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(harness.base.app->opened_urls(),
            (std::vector<std::string>{"https://example.com/a?b=c", "mailto:team@example.com"}));

  harness.base.app->fail_open_url("no handler");
  reply = call("plugin:opener|open_url", Json{{"url", "https://example.com"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "no handler");
}

TEST_F(Plugins, RevealOpensTheItemsFolder) {
  write_file(harness.folders.data / "with space" / "f.txt", "x");
  CommandReply reply = call("plugin:opener|reveal_item_in_dir",
                            Json{{"path", (harness.folders.data / "with space/f.txt").string()}});
  ASSERT_TRUE(reply.ok) << reply.text;
  ASSERT_EQ(harness.base.app->opened_urls().size(), 1u);
  const std::string url = harness.base.app->opened_urls()[0];
  EXPECT_TRUE(url.starts_with("file:///")) << url;
  EXPECT_TRUE(url.ends_with("/with%20space")) << url;
  reply = call("plugin:opener|reveal_item_in_dir", Json{{"path", (root / "missing").string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("(os error 2)"), std::string::npos) << reply.text;
}

TEST_F(Plugins, ShellOpenAcceptsOnlyItsPattern) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mailto:someone@example.com", true},
      {"tel:0123456", true},
      {"https://example.com", true},
      {"http://localhost:3000/x", true},
      {"mailto:", false},
      {"mailto:@x", false},
      {"https://", false},
      {"https://x", false},  // the pattern wants at least one more character
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/f", false},
      {"/usr/bin/xterm", false},
      {" https://example.com", false},
  };
  for (const auto& [target, accepted] : cases) {
    const CommandReply reply = call("plugin:shell|open", Json{{"path", target}});
    EXPECT_EQ(reply.ok, accepted) << target << ": " << reply.text;
  }
  EXPECT_EQ(harness.base.app->opened_urls(),
            (std::vector<std::string>{"mailto:someone@example.com", "tel:0123456",
                                      "https://example.com", "http://localhost:3000/x"}));
}

// The matcher accepts exactly what the regular expression it stands for accepts (checked
// against std::regex on every short tail after each prefix), and a long address is a plain
// answer rather than a stack overflow.
TEST_F(Plugins, ShellOpenMatchesItsPatternWithoutRecursing) {
  const std::regex pattern("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
  const std::vector<std::string> prefixes = {
      "",        "mailto:", "mailto",  "tel:",      "https://",
      "http://", "https:/", "HTTP://", "httpss://", "x-https://"};
  const std::string alphabet = std::string("a_-.\n\r ") + '\xc3' + '\0';
  std::vector<std::string> tails = {""};
  for (std::size_t from = 0, length = 0; length < 3; ++length) {
    const std::size_t to = tails.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) tails.push_back(tails[i] + c);
    from = to;
  }
  int accepted = 0;
  for (const std::string& prefix : prefixes) {
    for (const std::string& tail : tails) {
      const std::string text = prefix + tail;
      const bool expected = std::regex_search(text, pattern);
      const CommandReply reply = call("plugin:shell|open", Json{{"path", text}});
      ASSERT_EQ(reply.ok, expected) << Json(text) << ": " << reply.text;
      accepted += expected;
    }
  }
  EXPECT_GT(accepted, 0);

  const std::string long_url = "https://example.com/" + std::string(60000, 'a');
  EXPECT_TRUE(call("plugin:shell|open", Json{{"path", long_url}}).ok);
  const std::string long_refused = "https://-" + std::string(60000, 'a');
  EXPECT_FALSE(call("plugin:shell|open", Json{{"path", long_refused}}).ok);
  EXPECT_EQ(harness.base.app->opened_urls().back(), long_url);
}

TEST_F(Plugins, MessageDialogsAnswerWithTheChosenButton) {
  struct Case {
    std::string buttons;
    std::optional<std::size_t> answer;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"Ok", 0, "\"Ok\""},
      {"Ok", std::nullopt, "\"Ok\""},
      {"OkCancel", 0, "\"Ok\""},
      {"OkCancel", 1, "\"Cancel\""},
      {"OkCancel", std::nullopt, "\"Cancel\""},
      {"YesNo", std::nullopt, "\"No\""},
      {"YesNoCancel", 1, "\"No\""},
  };
  for (const Case& c : cases) {
    harness.host->answer_message(c.answer);
    const CommandReply reply =
        call("plugin:dialog|message", Json{{"message", "Sure?"}, {"buttons", c.buttons}},
             "brindlex-win-2-12345678");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, c.reply) << c.buttons;
  }
  const auto shown = harness.host->messages();
  ASSERT_EQ(shown.size(), cases.size());
  EXPECT_EQ(shown[3].buttons, (std::vector<std::string>{"Ok", "Cancel"}));
  EXPECT_EQ(shown[3].message, "Sure?");
  EXPECT_EQ(shown[3].title, "Brindlex");
  EXPECT_EQ(shown[3].window_label, "brindlex-win-2-12345678");

  EXPECT_FALSE(call("plugin:dialog|message", Json{{"message", "x"}, {"buttons", "Maybe"}}).ok);
  EXPECT_FALSE(call("plugin:dialog|message", Json{{"title", "no message"}}).ok);
}

TEST_F(Plugins, FileDialogsReplyWithThePathsOrNull) {
  harness.host->answer_files({"/home/u/a.txt", "/home/u/b.txt"});
  CommandReply reply = call("plugin:dialog|open",
                            Json{{"options",
                                  {{"multiple", true},
                                   {"title", "Pick"},
                                   {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}});
  EXPECT_EQ(reply.text, "[\"/home/u/a.txt\",\"/home/u/b.txt\"]");
  harness.host->answer_files({"/home/u/a.txt"});
  EXPECT_EQ(call("plugin:dialog|open").text, "\"/home/u/a.txt\"");
  harness.host->answer_files({});
  EXPECT_EQ(call("plugin:dialog|open").text, "null");
  harness.host->answer_files({"/home/u/out.md"});
  EXPECT_EQ(call("plugin:dialog|save", Json{{"options", {{"defaultPath", "out.md"}}}}).text,
            "\"/home/u/out.md\"");
  const auto dialogs = harness.host->file_dialogs();
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_TRUE(dialogs[0].multiple);
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].extensions, std::vector<std::string>{"txt"});
  EXPECT_EQ(dialogs[3].default_path, "out.md");
}

// Options of the wrong type are the page's mistake: the call fails like an argument of the
// wrong type, no dialog opens and no event leaves. The process lives on to answer the next call.
TEST_F(Plugins, MistypedOptionsFailTheCallAndChangeNothing) {
  struct Case {
    std::string command;
    std::string payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plugin:dialog|open", R"({"options":{"multiple":null}})",
       "invalid args `options` for command `open`: invalid type: null, expected a boolean for "
       "`multiple`"},
      {"plugin:dialog|open", R"({"options":{"directory":"yes"}})",
       "invalid args `options` for command `open`: invalid type: string \"yes\", expected a "
       "boolean for `directory`"},
      {"plugin:dialog|save", R"({"options":{"filters":[{"name":null,"extensions":[]}]}})",
       "invalid args `options` for command `save`: invalid type: null, expected a string for "
       "`name`"},
      {"plugin:dialog|open", R"({"options":{"filters":[{"name":7,"extensions":["txt"]}]}})",
       "invalid args `options` for command `open`: invalid type: integer `7`, expected a string "
       "for `name`"},
      {"plugin:event|emit_to", R"({"event":"e","target":{"kind":null}})",
       "invalid args `target` for command `emit_to`: invalid type: null, expected a string for "
       "`kind`"},
      {"plugin:event|emit_to", R"({"event":"e","target":{"kind":["Any"]}})",
       "invalid args `target` for command `emit_to`: invalid type: sequence, expected a string "
       "for `kind`"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call_text(c.command, c.payload);
    EXPECT_FALSE(reply.ok) << c.payload;
    EXPECT_EQ(reply.text, c.error) << c.payload;
  }
  EXPECT_TRUE(harness.host->file_dialogs().empty());
  EXPECT_TRUE(harness.windowing->targeted_events().empty());
  EXPECT_TRUE(harness.base.app->events_named("e").empty());

  // Well-typed neighbours still work: a filter without a name, an "Any" target.
  EXPECT_TRUE(
      call_text("plugin:dialog|open", R"({"options":{"filters":[{"extensions":["md"]}]}})").ok);
  EXPECT_TRUE(call_text("plugin:event|emit_to", R"({"event":"e","target":{"kind":"Any"}})").ok);
  EXPECT_EQ(harness.base.app->events_named("e").size(), 1u);
}

// Payloads nested past the bound are refused at the entry, before any command copies or
// writes them; payloads at the bound go through whole.
TEST_F(Plugins, PayloadsNestedTooDeepAreRefusedBeforeAnyCommand) {
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + "1" + std::string(levels, ']');
  };
  const std::string too_deep = R"({"event":"e","payload":)" + nested(90000) + "}";
  for (const char* command : {"plugin:event|emit", "bxagent_run_request", "plugin:menu|new"}) {
    const CommandReply reply = call_text(command, too_deep);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, std::string("invalid args for command `") + command +
                              "`: JSON nested deeper than 512 levels");
  }
  EXPECT_TRUE(harness.base.app->events().empty());

  const std::string deepest = nested(kMaxJsonDepth - 1);
  ASSERT_TRUE(call_text("plugin:event|emit", R"({"event":"e","payload":)" + deepest + "}").ok);
  const auto events = harness.base.app->events_named("e");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, deepest);
}

TEST_F(Plugins, ProcessExitAndRestartReplyThenAskTheShell) {
  EXPECT_EQ(call("plugin:process|exit", Json{{"code", 3}}).text, "null");
  EXPECT_EQ(call("plugin:process|restart").text, "null");
  EXPECT_EQ(harness.windowing->exits(), std::vector<std::int32_t>{3});
  EXPECT_EQ(harness.windowing->restarts(), 1);
  EXPECT_FALSE(call("plugin:process|exit", Json{{"code", 1ll << 40}}).ok);
}

TEST_F(Plugins, PathCommands) {
  struct Case {
    std::string command;
    Json args;
    bool ok;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"basename", {{"path", "/a/b/report.pdf"}}, true, "\"report.pdf\""},
      {"basename", {{"path", "/a/b/report.pdf"}, {"ext", ".pdf"}}, true, "\"report\""},
      {"basename", {{"path", "/a/b/"}}, true, "\"b\""},
      {"basename", {{"path", "/"}}, false, ""},
      {"dirname", {{"path", "/a/b/report.pdf"}}, true, "\"/a/b\""},
      {"dirname", {{"path", "/"}}, false, ""},
      {"extname", {{"path", "/a/b/report.tar.gz"}}, true, "\"gz\""},
      {"extname", {{"path", "/a/b/README"}}, false, ""},
      {"is_absolute", {{"path", "/a"}}, true, "true"},
      {"is_absolute", {{"path", "a/b"}}, true, "false"},
      {"join", {{"paths", {"/a", "b", "../c", "d.txt"}}}, true, "\"/a/c/d.txt\""},
      {"join", {{"paths", {"/a", 3}}}, false, ""},
      {"join", {{"paths", {"a", ".."}}}, true, "\".\""},
      {"normalize", {{"path", "/a/./b/../c"}}, true, "\"/a/c\""},
      {"normalize", {{"path", ""}}, true, "\".\""},
      {"resolve", {{"paths", {"/x", "y", ".."}}}, true, "\"/x\""},
      {"resolve_directory",
       {{"directory", 14}},
       true,
       json_string_text(harness.folders.data.string())},
      {"resolve_directory",
       {{"directory", 17}, {"path", "today.log"}},
       true,
       json_string_text((harness.folders.log / "today.log").string())},
      {"resolve_directory", {{"directory", 999}}, false, ""},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call("plugin:path|" + c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args << ": " << reply.text;
    if (c.ok) {
      EXPECT_EQ(reply.text, c.reply) << c.command << " " << c.args;
    }
  }
}

TEST_F(Plugins, AppEventTrayAndDevtools) {
  EXPECT_EQ(call("plugin:app|name").text, "\"Brindlex\"");
  EXPECT_EQ(call("plugin:app|version").text, "\"1.1.12\"");
  EXPECT_EQ(call("plugin:app|identifier").text, "\"com.brindlex.app\"");
  EXPECT_EQ(call("plugin:app|toolkit_version").text, "\"2.50.0\"");
  EXPECT_EQ(call("plugin:app|supports_multiple_windows").text, "true");

  EXPECT_TRUE(
      call("plugin:event|emit", Json{{"event", "vault:opened"}, {"payload", {{"b", 1}, {"a", 2}}}})
          .ok);
  const auto events = harness.base.app->events_named("vault:opened");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "{\"a\":2,\"b\":1}");
  EXPECT_FALSE(call("plugin:event|emit", Json{{"event", "bad name!"}}).ok);
  EXPECT_TRUE(call("plugin:event|emit_to",
                   Json{{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "x"}})
                  .ok);
  EXPECT_EQ(harness.windowing->targeted_events().size(), 1u);
  const CommandReply listen = call("plugin:event|listen", Json{{"event", "x"}, {"handler", 7}});
  ASSERT_TRUE(listen.ok);
  EXPECT_TRUE(
      call("plugin:event|unlisten", Json{{"event", "x"}, {"eventId", Json::parse(listen.text)}})
          .ok);

  // Nothing to do on this platform: success, and nothing reaches the host.
  for (const char* command :
       {"plugin:tray|new", "plugin:tray|set_visible", "plugin:webview|internal_toggle_devtools"})
    EXPECT_EQ(call(command, Json{{"visible", true}}).text, "null") << command;
  EXPECT_TRUE(harness.windowing->actions().empty());
}

// Folders that could not be found (no home folder) refuse the file calls that need them;
// everything else goes on.
TEST(PluginsWithoutSomeFolders, RefuseOnlyTheCallsThatNeedThem) {
  const fs::path root =
      fs::temp_directory_path() / ("plugins-no-home-" + std::to_string(::getpid()));
  AppFolders folders = testing::test_app_folders(root);
  const fs::path cache = folders.cache;
  folders.cache.clear();
  folders.log.clear();
  PluginHarness harness(folders);
  write_file(folders.data / "notes.txt", "kept");
  write_file(cache / "blob", "x");

  EXPECT_EQ(harness.call("plugin:app|version").text, "\"1.1.12\"");
  CommandReply reply = harness.call("plugin:fs|read_text_file",
                                    Json{{"path", "notes.txt"}, {"options", {{"baseDir", 14}}}});
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "\"kept\"");

  const std::string not_known = "the application's folder is not known: no home folder";
  reply = harness.call("plugin:fs|read_text_file",
                       Json{{"path", "blob"}, {"options", {{"baseDir", 16}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, not_known);
  reply = harness.call("plugin:path|resolve_directory", Json{{"directory", 17}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, not_known);
  reply = harness.call("plugin:fs|exists", Json{{"path", (cache / "blob").string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "forbidden path: " + (cache / "blob").string());
  fs::remove_all(root);
}

}  // namespace
}  // namespace brindlex
