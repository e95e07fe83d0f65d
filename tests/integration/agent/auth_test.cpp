#include "agent/auth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_harness.h"
#include "secret_service_session.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::SecretServiceSession;

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The commands as the page calls them, against a real secret service on a private bus.
class AuthCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SecretServiceSession::shared().bus_running()) << "no private session bus";
    ASSERT_TRUE(SecretServiceSession::shared().start_keyring());
    harness.app->set_app_data_dir(app_dir);
    (void)harness.states->credentials.keychain()->remove(kKeychainService, kAuthTokensAccount);
    (void)harness.states->credentials.keychain()->remove(kKeychainService, kGatewayKeyAccount);
  }
  void TearDown() override { SecretServiceSession::shared().stop_keyring(); }

  CommandReply call(const std::string& command, const std::string& payload = "{}") {
    return harness.call(command, payload);
  }

  testing::TempDir root;
  const fs::path app_dir = root.path() / "com.brindlex.app";
  testing::CommandHarness harness;
};

TEST_F(AuthCommandsTest, TokensAreKeptInTheKeychain) {
  EXPECT_EQ(call("auth_get_tokens").text, "null");
  write_file(app_dir / "tokens.json", R"(["from file",null])");
  EXPECT_EQ(call("auth_get_tokens").text, R"({"access_token":"from file","refresh_token":null})");

  auto reply = call("auth_set_tokens", R"({"accessToken":"a","refreshToken":"r"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  EXPECT_FALSE(fs::exists(app_dir / "tokens.json"));
  auto item = harness.states->credentials.keychain()->get(kKeychainService, kAuthTokensAccount);
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(*item, R"({"access_token":"a","refresh_token":"r"})");

  // A new access token alone keeps the refresh token.
  EXPECT_TRUE(call("auth_set_tokens", R"({"accessToken":"b","refreshToken":null})").ok);
  EXPECT_EQ(call("auth_get_tokens").text, R"({"access_token":"b","refresh_token":"r"})");

  // The keychain's tokens win over a file that turns up.
  write_file(app_dir / "tokens.json", R"(["from file",null])");
  EXPECT_EQ(call("auth_get_tokens").text, R"({"access_token":"b","refresh_token":"r"})");

  EXPECT_EQ(call("auth_clear_tokens").text, "null");
  EXPECT_FALSE(fs::exists(app_dir / "tokens.json"));
  EXPECT_EQ(call("auth_get_tokens").text, "null");
}

TEST_F(AuthCommandsTest, GatewayKeyChangesAreAnnounced) {
  write_file(app_dir / "gateway_key.dat", " from file \n");
  EXPECT_EQ(call("gateway_get_key").text, R"("from file")");

  EXPECT_EQ(call("gateway_set_key", R"({"key":" k\u00e9y "})").text, "null");
  EXPECT_FALSE(fs::exists(app_dir / "gateway_key.dat"));
  EXPECT_EQ(call("gateway_get_key").text, "\" k\xC3\xA9y \"");

  EXPECT_EQ(call("gateway_set_key", R"({"key":""})").text, "null");
  write_file(app_dir / "gateway_key.dat", "from file");
  EXPECT_EQ(call("gateway_get_key").text, R"("")");

  EXPECT_EQ(call("gateway_clear_key").text, "null");
  EXPECT_FALSE(fs::exists(app_dir / "gateway_key.dat"));
  EXPECT_EQ(call("gateway_get_key").text, "null");
  // Clearing when nothing is stored still tells the page.
  EXPECT_EQ(call("gateway_clear_key").text, "null");

  const auto events = harness.app->events_named("gateway:key-changed");
  ASSERT_EQ(events.size(), 4u);
  for (const auto& event : events) EXPECT_EQ(event.payload, "null");
}

TEST_F(AuthCommandsTest, WithoutAServiceTheFilesDecideAndNothingFails) {
  SecretServiceSession::shared().stop_keyring();
  write_file(app_dir / "tokens.json", R"({"accessToken":"t","refreshToken":"r"})");
  write_file(app_dir / "gateway_key.dat", "\tkey\n");
  EXPECT_EQ(call("auth_get_tokens").text, R"({"access_token":"t","refresh_token":"r"})");
  EXPECT_EQ(call("gateway_get_key").text, R"("key")");

  for (const auto& [command, payload] : std::initializer_list<std::pair<const char*, const char*>>{
           {"auth_set_tokens", R"({"accessToken":"n"})"},
           {"auth_clear_tokens", "{}"},
           {"gateway_set_key", R"({"key":"k"})"},
           {"gateway_clear_key", "{}"}}) {
    const auto reply = call(command, payload);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    EXPECT_EQ(reply.text, "null") << command;
  }
  EXPECT_FALSE(fs::exists(app_dir / "tokens.json"));
  EXPECT_FALSE(fs::exists(app_dir / "gateway_key.dat"));
  EXPECT_EQ(harness.app->count("gateway:key-changed"), 2u);
  EXPECT_EQ(call("auth_get_tokens").text, "null");
  EXPECT_EQ(call("gateway_get_key").text, "null");
}

}  // namespace
}  // namespace brindlex
