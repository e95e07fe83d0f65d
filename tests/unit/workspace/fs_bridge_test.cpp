#include "workspace/fs_bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>

#include "app/page_call.h"
#include "base/file_read.h"
#include "base/runtime.h"

#include "command_harness.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::TempDir;

class FsBridge : public ::testing::Test {
 protected:
  CommandReply call(const std::string& command, const Json& args) { return h.call(command, args); }
  Json ok(const std::string& command, const Json& args) {
    const auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    return reply.ok ? Json::parse(reply.text) : Json();
  }
  std::string error(const std::string& command, const Json& args) {
    const auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << " replied " << reply.text;
    return reply.text;
  }

  CommandHarness h;
  TempDir dir;
};

TEST(NormalizeBridgePath, Table) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"//wsl$/Ubuntu/home/me/vault", "/home/me/vault"},
      {"//WSL.LocalHost/Ubuntu/Home/Me", "/Home/Me"},
      {"\\\\wsl.localhost\\Ubuntu\\home\\me", "/home/me"},
      {"\\\\WSL$\\Debian\\srv", "/srv"},
      {"//wsl.localhost/Ubuntu", "/"},
      {"//wsl.localhost/", "/"},
      {"//wsl.localhost", "//wsl.localhost"},
      {"  /Users/me/vault \t", "/Users/me/vault"},
      {"C:\\Users\\me\\vault", "C:\\Users\\me\\vault"},
      {" \t\n\xC2\xA0 ", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(normalize_bridge_path(row.in), row.out) << row.in;
}

TEST_F(FsBridge, ReadDirListsEntriesWithTheirOwnType) {
  fs::create_directories(dir.path() / "folder/inner");
  dir.write("note.md", "x");
  dir.write(".hidden", "");
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link-to-folder");
  const Json entries = ok("fs_read_dir", {{"dirPath", "  " + dir.str() + "/ "}});
  ASSERT_TRUE(entries.is_array());
  std::map<std::string, Json> by_name;
  for (const auto& e : entries) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_EQ(by_name["folder"]["isDirectory"], true);
  EXPECT_EQ(by_name["note.md"]["isDirectory"], false);
  EXPECT_EQ(by_name["link-to-folder"]["isDirectory"], false);
  EXPECT_TRUE(by_name.count(".hidden"));
  // The folder already ends with "/": no second one.
  EXPECT_EQ(by_name["note.md"]["path"], dir.str() + "/note.md");
  // Keys keep their declared order.
  const auto reply = call("fs_read_dir", {{"dirPath", dir.str() + "/folder"}});
  EXPECT_EQ(reply.text, "[{\"name\":\"inner\",\"path\":\"" + dir.str() +
                            "/folder/inner\",\"isDirectory\":true}]");
}

TEST_F(FsBridge, ReadDirErrors) {
  EXPECT_EQ(error("fs_read_dir", {{"dirPath", "   "}}), "Directory does not exist:    ");
  EXPECT_EQ(error("fs_read_dir", {{"dirPath", dir.at("missing")}}),
            "Directory does not exist: " + dir.at("missing"));
  const std::string file = dir.write("file.txt", "x");
  EXPECT_EQ(error("fs_read_dir", {{"dirPath", file}}), "Not a directory (os error 20)");
  EXPECT_EQ(error("fs_read_dir", {{"dirPath", dir.str() + std::string("\0x", 2)}}),
            "Directory does not exist: " + dir.str() + std::string("\0x", 2));
}

TEST_F(FsBridge, ReadFileTextAndBase64) {
  const std::string file = dir.write("a.txt", "\xEF\xBB\xBFhello");
  EXPECT_EQ(ok("fs_read_file", {{"filePath", file}}), "\xEF\xBB\xBFhello");
  EXPECT_EQ(ok("fs_read_file", {{"filePath", file}, {"encoding", "BASE64"}}), "77u/aGVsbG8=");
  EXPECT_EQ(ok("fs_read_file", {{"filePath", file}, {"encoding", "base-64"}}), "\xEF\xBB\xBFhello");
  EXPECT_EQ(ok("fs_read_file", {{"filePath", dir.write("empty", "")}, {"encoding", "base64"}}), "");
}

TEST_F(FsBridge, ReadFileErrors) {
  EXPECT_EQ(error("fs_read_file", {{"filePath", dir.write("bad",
                                                          "ab\xFF"
                                                          "cd")}}),
            "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(error("fs_read_file", {{"filePath", dir.write("cut", "ab\xE2\x82")}}),
            "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(error("fs_read_file", {{"filePath", dir.str()}}), "Is a directory (os error 21)");
  EXPECT_EQ(error("fs_read_file", {{"filePath", " nope "}}), "File does not exist:  nope ");
}

TEST_F(FsBridge, WriteFileCreatesFoldersAndReplacesContent) {
  const std::string target = dir.at("a/b/c.txt");
  EXPECT_EQ(ok("fs_write_file", {{"filePath", target}, {"content", "  one  "}}), true);
  EXPECT_EQ(testing::read_file_bytes(target), "  one  ");
  EXPECT_EQ(ok("fs_write_file", {{"filePath", target}, {"content", "2"}}), true);
  EXPECT_EQ(testing::read_file_bytes(target), "2");
  // Base64 content is trimmed before it is decoded.
  EXPECT_EQ(ok("fs_write_file",
               {{"filePath", target}, {"content", "\r\nQUJD\n"}, {"encoding", "Base64"}}),
            true);
  EXPECT_EQ(testing::read_file_bytes(target), "ABC");
}

TEST_F(FsBridge, WriteFileBase64ErrorsWriteNothingButKeepNewFolders) {
  struct Row {
    const char* content;
    const char* error;
  } rows[] = {
      {"QUJDR", "Invalid input length: 5"},
      {"QQ", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QU JD", "Invalid symbol 32, offset 2."},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string folder = dir.at("new" + std::to_string(n++));
    const std::string target = folder + "/deep/f.bin";
    EXPECT_EQ(error("fs_write_file",
                    {{"filePath", target}, {"content", row.content}, {"encoding", "base64"}}),
              row.error);
    EXPECT_TRUE(fs::is_directory(folder + "/deep"));
    EXPECT_FALSE(fs::exists(target));
  }
  // An existing file is not truncated by a write that fails to decode.
  const std::string kept = dir.write("kept.txt", "precious");
  EXPECT_EQ(error("fs_write_file", {{"filePath", kept}, {"content", "QQ"}, {"encoding", "base64"}}),
            "Invalid padding");
  EXPECT_EQ(testing::read_file_bytes(kept), "precious");
}

TEST_F(FsBridge, WriteFileSystemErrors) {
  const std::string file = dir.write("plain", "x");
  EXPECT_EQ(error("fs_write_file", {{"filePath", file + "/child.txt"}, {"content", "x"}}),
            "File exists (os error 17)");
  EXPECT_EQ(error("fs_write_file", {{"filePath", dir.str()}, {"content", "x"}}),
            "Is a directory (os error 21)");
  EXPECT_EQ(error("fs_write_file",
                  {{"filePath", dir.str() + "/n" + std::string("\0", 1)}, {"content", ""}}),
            "file name contained an unexpected NUL byte");
}

TEST_F(FsBridge, CreateDir) {
  EXPECT_EQ(ok("fs_create_dir", {{"dirPath", " \t "}}), true);
  EXPECT_EQ(ok("fs_create_dir", {{"dirPath", dir.at("x/y/z")}}), true);
  EXPECT_TRUE(fs::is_directory(dir.at("x/y/z")));
  EXPECT_EQ(ok("fs_create_dir", {{"dirPath", dir.at("x/y/z")}}), true);
  EXPECT_EQ(error("fs_create_dir", {{"dirPath", dir.write("f", "")}}), "File exists (os error 17)");
}

TEST_F(FsBridge, DeleteNeverFollowsLinks) {
  fs::create_directories(dir.path() / "keep");
  dir.write("keep/precious.txt", "x");
  fs::create_directories(dir.path() / "tree/sub");
  dir.write("tree/sub/f", "x");
  fs::create_directory_symlink(dir.path() / "keep", dir.path() / "tree/sub/link");
  fs::create_directory_symlink(dir.path() / "keep", dir.path() / "top-link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

  EXPECT_EQ(ok("fs_delete_item", {{"targetPath", dir.at("dangling")}}), false);
  EXPECT_TRUE(fs::is_symlink(dir.at("dangling")));

  EXPECT_EQ(ok("fs_delete_item", {{"targetPath", dir.at("top-link")}}), true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.at("top-link"))));
  EXPECT_TRUE(fs::exists(dir.at("keep/precious.txt")));

  EXPECT_EQ(ok("fs_delete_item", {{"targetPath", dir.at("tree")}}), true);
  EXPECT_FALSE(fs::exists(dir.at("tree")));
  EXPECT_TRUE(fs::exists(dir.at("keep/precious.txt")));

  EXPECT_EQ(ok("fs_delete_item", {{"targetPath", dir.write("file", "x")}}), true);
  EXPECT_EQ(ok("fs_delete_item", {{"targetPath", dir.at("file")}}), false);
}

// "draft" and "draft " side by side: each listed path names its own file for every command,
// and white space that names nothing as sent is still trimmed away.
TEST_F(FsBridge, APathThatNamesAnEntryAsSentIsNeverTrimmed) {
  const auto fresh_drafts = [&] {
    dir.write("draft", "keep me");
    dir.write("draft ", "delete me");
  };
  fresh_drafts();
  Json listed = ok("fs_read_dir", {{"dirPath", dir.str()}});
  std::map<std::string, std::string> path_of;
  for (const Json& entry : listed) path_of[entry["name"]] = entry["path"];
  ASSERT_EQ(path_of.size(), 2u) << listed.dump();
  ASSERT_EQ(path_of["draft "], dir.at("draft "));

  struct Row {
    std::string sent;
    std::string names;  // the file every command must reach
  } rows[] = {
      {path_of["draft"], "draft"},
      {path_of["draft "], "draft "},
      // Names nothing as sent: trimmed, as before.
      {" \t" + dir.at("draft"), "draft"},
      {dir.at("draft") + "  ", "draft"},
      {dir.at("draft ") + "\n", "draft"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("sent \"" + row.sent + "\"");
    fresh_drafts();
    const std::string other = row.names == "draft" ? "draft " : "draft";
    const std::string other_content = testing::read_file_bytes(dir.at(other));
    EXPECT_EQ(ok("fs_read_file", {{"filePath", row.sent}}),
              testing::read_file_bytes(dir.at(row.names)));
    EXPECT_EQ(ok("fs_write_file", {{"filePath", row.sent}, {"content", "written"}}), true);
    EXPECT_EQ(testing::read_file_bytes(dir.at(row.names)), "written");
    EXPECT_EQ(ok("fs_delete_item", {{"targetPath", row.sent}}), true);
    EXPECT_FALSE(fs::exists(dir.at(row.names)));
    EXPECT_EQ(testing::read_file_bytes(dir.at(other)), other_content);
  }

  // A move takes the entry named as sent, and the folders work the same way.
  fresh_drafts();
  EXPECT_EQ(ok("fs_move_item", {{"srcPath", dir.at("draft ")}, {"destPath", dir.at("moved")}}),
            true);
  EXPECT_EQ(testing::read_file_bytes(dir.at("moved")), "delete me");
  EXPECT_EQ(testing::read_file_bytes(dir.at("draft")), "keep me");
  fs::create_directories(dir.path() / "folder /inner");
  fs::create_directories(dir.path() / "folder");
  listed = ok("fs_read_dir", {{"dirPath", dir.at("folder ")}});
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["path"], dir.at("folder ") + "/inner");
  EXPECT_EQ(ok("fs_read_dir", {{"dirPath", dir.at("folder")}}), Json::array());

  // A dangling link is an entry too: it is the one deleted-or-not, never its trimmed twin.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link ");
  dir.write("link", "x");
  EXPECT_EQ(ok("fs_delete_item", {{"targetPath", dir.at("link ")}}), false);
  EXPECT_TRUE(fs::exists(dir.at("link")));
}

TEST_F(FsBridge, MoveItem) {
  EXPECT_EQ(ok("fs_move_item", {{"srcPath", dir.at("missing")}, {"destPath", dir.at("d/e/f")}}),
            false);
  EXPECT_FALSE(fs::exists(dir.at("d")));
  const std::string src = dir.write("src.txt", "moved");
  EXPECT_EQ(ok("fs_move_item", {{"srcPath", src}, {"destPath", dir.at("d/e/dest.txt")}}), true);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(testing::read_file_bytes(dir.at("d/e/dest.txt")), "moved");
  // An existing destination file is replaced, as rename does.
  const std::string other = dir.write("other.txt", "new");
  EXPECT_EQ(ok("fs_move_item", {{"srcPath", other}, {"destPath", dir.at("d/e/dest.txt")}}), true);
  EXPECT_EQ(testing::read_file_bytes(dir.at("d/e/dest.txt")), "new");
}

TEST_F(FsBridge, WslInfo) {
  {
    const testing::ScopedEnv home("HOME", "/home/tester");
    const testing::ScopedEnv no_distro("WSL_DISTRO_NAME", nullptr);
    EXPECT_EQ(call("fs_get_wsl_info", Json::object()).text,
              R"({"available":false,"distro":"Linux","rootPath":"/","homePath":"/home/tester",)"
              R"("linuxHomePath":"/home/tester"})");
  }
  const testing::ScopedEnv no_home("HOME", nullptr);
  const testing::ScopedEnv empty_distro("WSL_DISTRO_NAME", "");
  EXPECT_EQ(call("fs_get_wsl_info", Json::object()).text,
            R"({"available":false,"distro":"","rootPath":"/","homePath":"/","linuxHomePath":"/"})");
}

// Reads that would never end (a device) or never return (a FIFO nobody writes) are refused
// at once, also through a note that is a link to one; a folder keeps its own error.
TEST_F(FsBridge, ReadFileRefusesWhatIsNotARegularFileOrTooLarge) {
  const std::string fifo = dir.at("pipe.md");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.md");
  fs::create_symlink(fifo, dir.path() / "pipe-link.md");
  fs::create_directory(dir.path() / "folder");
  // A sparse file one byte over the bound: nothing of it is read.
  const std::string big = dir.at("big.bin");
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxVaultFileBytes + 1)), 0);
    ::close(fd);
  }
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", kNotRegularFileText},
      {fifo, kNotRegularFileText},
      {dir.at("zero.md"), kNotRegularFileText},
      {dir.at("pipe-link.md"), kNotRegularFileText},
      {dir.at("folder"), "Is a directory (os error 21)"},
      {big, "file larger than 1024 MiB is not read"},
  };
  for (const auto& [path, text] : cases) {
    for (const char* encoding : {"utf-8", "base64"})
      EXPECT_EQ(error("fs_read_file", {{"filePath", path}, {"encoding", encoding}}), text) << path;
  }
}

// File work that the system holds for ever (here: writes to a FIFO that nobody reads, one
// for every worker and more) never keeps other commands from being answered.
TEST_F(FsBridge, StuckFileWorkLeavesTheWorkersFree) {
  const std::string fifo = dir.at("inbox.md");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::size_t stuck = Runtime::shared().worker_count() + 1;
  std::vector<std::future<CommandReply>> replies;
  for (std::size_t i = 0; i < stuck; ++i) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    replies.push_back(promise->get_future());
    CommandRequest request;
    request.command = "fs_write_file";
    request.payload = to_json_text(Json{{"filePath", fifo}, {"content", "x"}});
    request.window_label = "main";
    request.reply = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
    handle_page_call(std::move(request), h.env);
  }
  // A trivial command and another file command still answer while every write waits.
  EXPECT_TRUE(ok("fs_get_wsl_info", Json::object()).is_object());
  dir.write("note.md", "hello");
  EXPECT_EQ(ok("fs_read_file", {{"filePath", dir.at("note.md")}}), "hello");
  for (auto& reply : replies)
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // A reader lets the writes through; each then answers.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const CommandReply r = reply.get();
    EXPECT_TRUE(r.ok) << r.text;
  }
  char buffer[64];
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), static_cast<ssize_t>(stuck));
  ::close(reader);
}

}  // namespace
}  // namespace brindlex
