// The openers through their command paths against the system's own opener: GIO with desktop
// entries of a private data folder, then the real xdg-open, with handlers that are small
// scripts recording what they were given.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_plugin_host.h"
#include "platform/url_opener.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::PluginHarness;
using testing::ScopedEnv;
using testing::TempDir;

void write_program(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// What a recording handler was given, once it has written it.
std::string recorded(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return testing::read_file_bytes(path.string());
}

// The desktop of a user with one handler: a desktop entry for mailto: addresses, nothing for
// the web, no browser, no display. GIO reads its folders once per process, so they are set
// for the whole run; each test chooses its own xdg-open browser ($BROWSER).
class Desktop {
 public:
  Desktop() {
    const fs::path mail_handler = root_.path() / "bin" / "mail-handler";
    write_program(mail_handler, "printf '%s' \"$1\" > \"" + mail_record().string() + "\"\n");
    std::ofstream(write_parent(root_.path() / "data/applications/test-mail.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Test mail\nExec=" << mail_handler.string()
        << " %u\nMimeType=x-scheme-handler/mailto;\n";
    std::ofstream(write_parent(root_.path() / "config/mimeapps.list"))
        << "[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n";
    fs::create_directories(root_.path() / "home");
    fs::create_directories(root_.path() / "system-data");
    fs::create_directories(root_.path() / "system-config");
  }
  static Desktop& shared() {
    static Desktop desktop;
    return desktop;
  }
  fs::path mail_record() const { return root_.path() / "mail-handler.record"; }
  const fs::path& root() const { return root_.path(); }

 private:
  static fs::path write_parent(const fs::path& path) {
    fs::create_directories(path.parent_path());
    return path;
  }
  TempDir root_;
  ScopedEnv home_{"HOME", (root_.path() / "home").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (root_.path() / "data").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (root_.path() / "config").string()};
  ScopedEnv data_dirs_{"XDG_DATA_DIRS", (root_.path() / "system-data").string()};
  ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", (root_.path() / "system-config").string()};
  ScopedEnv display_{"DISPLAY", nullptr};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", nullptr};
  ScopedEnv session_{"DESKTOP_SESSION", nullptr};
  ScopedEnv vfs_{"GIO_USE_VFS", "local"};
};

class Openers : public ::testing::Test {
 protected:
  Openers() : desktop(Desktop::shared()), harness(folder.path()) {
    harness.base.app->open_urls_with(make_system_url_opener());
  }
  void SetUp() override {
    for (const char* browser : {"www-browser", "links2", "elinks", "links", "lynx", "w3m"})
      if (std::system(("command -v " + std::string(browser) + " >/dev/null").c_str()) == 0)
        GTEST_SKIP() << browser << " is installed: xdg-open would open the address with it";
    fs::create_directories(harness.folders.data);
  }

  CommandReply call(const std::string& command, const Json& args) {
    return harness.call(command, args);
  }

  Desktop& desktop;
  TempDir folder;
  PluginHarness harness;
};

TEST_F(Openers, WithNoHandlerEveryOpenerAnswersXdgOpensErrorText) {
  ScopedEnv browser("BROWSER", nullptr);
  const std::string no_method = "xdg-open: no method available for opening ";
  CommandReply reply = call("ports_open_external", Json{{"url", "https://example.invalid/a"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, no_method + "'https://example.invalid/a'");
  reply = call("plugin:opener|open_url", Json{{"url", "https://example.com/b"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, no_method + "'https://example.com/b'");
  reply = call("plugin:shell|open", Json{{"path", "https://example.com/c"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, no_method + "'https://example.com/c'");
  std::ofstream(harness.folders.data / "note.md") << "x";
  reply = call("plugin:opener|reveal_item_in_dir",
               Json{{"path", (harness.folders.data / "note.md").string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with(no_method)) << reply.text;
  // An address that xdg-open would read as an option never reaches it.
  reply = call("ports_open_external", Json{{"url", "--version"}});
  EXPECT_FALSE(reply.ok) << reply.text;
}

TEST_F(Openers, TheDesktopsHandlerGetsTheAddress) {
  CommandReply reply = call("ports_open_external", Json{{"url", "mailto:team@example.com"}});
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "true");
  EXPECT_EQ(recorded(desktop.mail_record()), "mailto:team@example.com");
  fs::remove(desktop.mail_record());
  reply = call("plugin:opener|open_url", Json{{"url", "mailto:b@example.com"}});
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  EXPECT_EQ(recorded(desktop.mail_record()), "mailto:b@example.com");
  fs::remove(desktop.mail_record());
}

TEST_F(Openers, XdgOpensBrowserDecidesTheReply) {
  const fs::path record = folder.path() / "browser.record";
  const fs::path browser = folder.path() / "bin" / "browser";
  write_program(browser, "printf '%s' \"$1\" > \"" + record.string() + "\"\n");
  {
    ScopedEnv with("BROWSER", browser.string());
    CommandReply reply = call("plugin:shell|open", Json{{"path", "https://example.com/d"}});
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    EXPECT_EQ(recorded(record), "https://example.com/d");
    reply = call("ports_open_external", Json{{"url", "https://example.com/e"}});
    EXPECT_EQ(reply.text, "true");
    EXPECT_EQ(recorded(record), "https://example.com/e");
  }
  // A browser that fails: xdg-open fails with it.
  const fs::path failing = folder.path() / "bin" / "failing-browser";
  write_program(failing, "echo 'cannot reach the display' >&2\nexit 1\n");
  {
    ScopedEnv with("BROWSER", failing.string());
    const CommandReply reply = call("plugin:opener|open_url", Json{{"url", "https://example.com"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "xdg-open: no method available for opening 'https://example.com'");
  }
  // A browser that xdg-open waits for (one it started in the foreground) has been started.
  const fs::path staying = folder.path() / "bin" / "staying-browser";
  const fs::path pid = folder.path() / "staying-browser.pid";
  write_program(staying, "printf '%s' \"$1\" > \"" + record.string() + "\"\necho $$ > \"" +
                             pid.string() + "\"\nexec sleep 60\n");
  {
    ScopedEnv with("BROWSER", staying.string());
    fs::remove(record);
    const CommandReply reply = call("ports_open_external", Json{{"url", "https://example.com/f"}});
    EXPECT_EQ(reply.text, "true");
    EXPECT_EQ(recorded(record), "https://example.com/f");
    ::kill(std::stoi(recorded(pid)), SIGKILL);
  }
}

}  // namespace
}  // namespace brindlex
