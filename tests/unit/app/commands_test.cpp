// The command frame: dispatch by name, argument reading and replies.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <set>

#include "command_harness.h"

namespace brindlex {
namespace {

using testing::CommandHarness;

TEST(CommandTable, NamesAreUniqueAndCarryTheirPrefix) {
  std::set<std::string_view> seen;
  for (const auto& entry : command_table()) {
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
    const bool prefixed = entry.name.starts_with("fs_") || entry.name.starts_with("terminal_") ||
                          entry.name.starts_with("bxagent_") || entry.name.starts_with("auth_") ||
                          entry.name.starts_with("gateway_") ||
                          entry.name.starts_with("installer_") ||
                          entry.name.starts_with("ports_") || entry.name.starts_with("window_");
    EXPECT_TRUE(prefixed) << entry.name;
  }
}

TEST(CommandTable, HoldsThe36CommandsInOrder) {
  // clang-format off
  const char* expected[] = {
      "fs_read_dir", "fs_read_file", "fs_write_file", "fs_create_dir", "fs_delete_item",
      "fs_move_item", "fs_watch_vault", "fs_unwatch_vault", "fs_search_vault_files",
      "fs_get_wsl_info", "terminal_create_session", "terminal_kill_session",
      "terminal_kill_all_sessions", "terminal_rename_session", "terminal_send_input",
      "terminal_resize", "bxagent_run_request", "bxagent_abort_run", "auth_get_tokens",
      "auth_set_tokens", "auth_clear_tokens", "gateway_get_key", "gateway_set_key",
      "gateway_clear_key", "gateway_get_port", "gateway_set_port", "installer_check_command",
      "installer_run_install", "installer_write_log", "installer_get_diagnostics", "ports_list",
      "ports_stop", "ports_open_external", "window_create", "window_list_labels",
      "window_set_title"};
  // clang-format on
  const auto table = command_table();
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, expected[i]);
}

TEST(Dispatch, UnknownNamesAreNotFound) {
  CommandHarness h;
  for (const std::string name : {"FS_READ_DIR", "fs_read_dir ", "", "fs_read", "plugin"}) {
    const auto reply = h.call(name, "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Command " + name + " not found");
  }
}

TEST(Dispatch, PluginCallsAreRefusedByTheEmptyPermissionSet) {
  CommandHarness h;
  const auto reply = h.call("plugin:fs|read_file", R"({"path":"/etc/hostname"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Command plugin:fs|read_file not allowed by ACL");
}

TEST(Arguments, ErrorsNameTheKeyAndTheCommand) {
  CommandHarness h;
  struct Row {
    const char* command;
    const char* payload;
    const char* error;
  } rows[] = {
      {"fs_read_dir", "{}",
       "invalid args `dirPath` for command `fs_read_dir`: command fs_read_dir missing required "
       "key dirPath"},
      {"fs_read_dir", R"({"dirPath":5})",
       "invalid args `dirPath` for command `fs_read_dir`: invalid type: integer `5`, expected a "
       "string"},
      {"fs_read_dir", R"({"dirPath":null})",
       "invalid args `dirPath` for command `fs_read_dir`: invalid type: null, expected a string"},
      {"fs_read_file", R"({"filePath":"/x","encoding":true})",
       "invalid args `encoding` for command `fs_read_file`: invalid type: boolean `true`, "
       "expected a string"},
      // The first failing key in the command's order is the one reported.
      {"fs_move_item", R"({"destPath":[1]})",
       "invalid args `srcPath` for command `fs_move_item`: command fs_move_item missing "
       "required key srcPath"},
      {"fs_write_file", R"({"filePath":"/nonexistent/x","content":{}})",
       "invalid args `content` for command `fs_write_file`: invalid type: map, expected a "
       "string"},
  };
  for (const auto& row : rows) {
    const auto reply = h.call(row.command, row.payload);
    EXPECT_FALSE(reply.ok) << row.payload;
    EXPECT_EQ(reply.text, row.error);
  }
}

TEST(Arguments, BytesPayloadFailsAtTheFirstArgument) {
  CommandHarness h;
  const auto reply = h.call_bytes("fs_read_dir", std::string("\x00\x01", 2));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text,
            "invalid args `dirPath` for command `fs_read_dir`: command fs_read_dir expected a "
            "value for key dirPath but the IPC call used a bytes payload");
  // A command without arguments reads none, so it does not mind.
  EXPECT_TRUE(h.call_bytes("fs_get_wsl_info", "raw").ok);
}

TEST(Arguments, MalformedPayloadIsAnArgumentErrorNotACrash) {
  CommandHarness h;
  const auto reply = h.call("fs_read_dir", "{\"dirPath\":");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("invalid args `dirPath` for command `fs_read_dir`: "))
      << reply.text;
}

TEST(Arguments, NullOptionalAndExtraMembers) {
  CommandHarness h;
  // An optional argument given as null is absent; members nobody reads are ignored.
  const auto reply =
      h.call("fs_read_file", R"({"filePath":"/proc/self/comm","encoding":null,"extra":[1,2]})");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text.front(), '"');
  EXPECT_TRUE(h.call("fs_get_wsl_info", R"({"anything":{"goes":true}})").ok);
}

TEST(Arguments, ConvertsUnsignedRanges) {
  CommandRequest request;
  request.payload = R"({"a":65535,"b":65536,"c":-1,"d":1.5,"e":"7","f":12})";
  ArgReader ok_reader("probe", request);
  EXPECT_EQ(ok_reader.required<std::uint16_t>("a"), 65535);
  EXPECT_EQ(ok_reader.optional<std::uint32_t>("f"), 12u);
  EXPECT_EQ(ok_reader.optional<double>("f"), 12.0);
  EXPECT_FALSE(ok_reader.optional<std::uint16_t>("missing"));
  EXPECT_FALSE(ok_reader.failed());
  struct Row {
    const char* key;
    const char* message;
  } rows[] = {
      {"b", "invalid value: integer `65536`, expected u16"},
      {"c", "invalid value: integer `-1`, expected u16"},
      {"d", "invalid type: floating point `1.5`, expected u16"},
      {"e", "invalid type: string \"7\", expected u16"},
  };
  for (const auto& row : rows) {
    ArgReader reader("probe", request);
    reader.required<std::uint16_t>(row.key);
    ASSERT_TRUE(reader.failed());
    EXPECT_EQ(reader.error(),
              std::string("invalid args `") + row.key + "` for command `probe`: " + row.message);
  }
}

TEST(Dispatch, ManyConcurrentCallsEachReplyOnce) {
  CommandHarness h;
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) ok += h.call("fs_get_wsl_info").ok ? 1 : 0;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 1600);
}

}  // namespace
}  // namespace brindlex
