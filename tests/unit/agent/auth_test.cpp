#include "agent/auth.h"
#include "scoped_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "command_harness.h"
#include "fake_keychain.h"
#include "temp_home.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::FakeKeychain;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

using testing::ScopedEnv;

// A temporary folder with a home and an app data folder, HOME pointed at the home.
class StoreTest : public ::testing::Test {
 protected:
  CredentialStore store() { return CredentialStore(keychain, app_dir); }
  // The harness's commands on this fixture's keychain, counting how often one is made.
  void use_fake_keychain(testing::CommandHarness& harness) {
    harness.app->set_app_data_dir(app_dir);
    harness.states->credentials.make_keychain = [this] {
      ++keychains_made;
      return std::shared_ptr<Keychain>(&keychain, [](Keychain*) {});
    };
  }
  std::optional<std::string> tokens_item() {
    return keychain.item(kKeychainService, kAuthTokensAccount);
  }

  testing::TempHome dirs;
  const fs::path home = dirs.home();
  const fs::path app_dir = dirs.app_data();
  FakeKeychain keychain;
  int keychains_made = 0;
};

AuthTokens tokens(std::string access, std::optional<std::string> refresh) {
  return AuthTokens{std::move(access), std::move(refresh)};
}

TEST(AuthTokensTest, ReadsTheAcceptedForms) {
  struct Case {
    std::string text;
    std::optional<AuthTokens> expected;
  };
  const Case cases[] = {
      {R"({"accessToken":"a"})", tokens("a", std::nullopt)},
      {R"({"access_token":"a","refresh_token":"r"})", tokens("a", "r")},
      {R"({"accessToken":"a","refreshToken":"r"})", tokens("a", "r")},
      {R"({"access_token":"a","refreshToken":null})", tokens("a", std::nullopt)},
      {R"({"refresh_token":"r","other":[1,2],"access_token":""})", tokens("", "r")},
      {" \n\t{\"access_token\":\"a\"} \r\n", tokens("a", std::nullopt)},
      {R"(["a","r"])", tokens("a", "r")},
      {R"(["a",null])", tokens("a", std::nullopt)},
      // Only the tokens may not repeat, and only at the top.
      {R"({"x":1,"x":2,"access_token":"a"})", tokens("a", std::nullopt)},
      {R"({"access_token":"a","n":{"access_token":"b","access_token":"c"}})",
       tokens("a", std::nullopt)},
      // Unusable.
      {R"({"accessToken":"a","access_token":"b"})", std::nullopt},
      {R"({"access_token":"a","access_token":"a"})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","refreshToken":"s"})", std::nullopt},
      {R"({"access_token":"a","refresh_token":null,"refresh_token":null})", std::nullopt},
      {R"({"access_token":"a"} x)", std::nullopt},
      {R"({"access_token":"a"}{})", std::nullopt},
      {"\xEF\xBB\xBF{\"access_token\":\"a\"}", std::nullopt},
      {R"({"refresh_token":"r"})", std::nullopt},
      {R"({"access_token":1})", std::nullopt},
      {R"({"access_token":"a","refresh_token":5})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"(["a","r","x"])", std::nullopt},
      {R"([1,"r"])", std::nullopt},
      {R"(["a",2])", std::nullopt},
      {R"("a")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"access_token=a", std::nullopt},
      {"{\"access_token\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auth_tokens(c.text), c.expected) << c.text;
}

TEST(AuthTokensTest, WritesCompactJsonInFieldOrder) {
  EXPECT_EQ(auth_tokens_text(tokens("a", std::nullopt)),
            R"({"access_token":"a","refresh_token":null})");
  EXPECT_EQ(auth_tokens_text(tokens("q\"\\\n\x01", "gr\xC3\xBC\xC3\x9F")),
            "{\"access_token\":\"q\\\"\\\\\\n\\u0001\",\"refresh_token\":\"gr\xC3\xBC\xC3\x9F\"}");
  // What we write, we read back.
  const auto written = tokens(" a ", " ");
  EXPECT_EQ(parse_auth_tokens(auth_tokens_text(written)), written);
}

TEST_F(StoreTest, KeychainTokensComeFirstAndTheFileIsTheFallback) {
  write_file(app_dir / "tokens.json", R"({"access_token":"file","refresh_token":"rf"})");
  // A usable keychain text wins over the file.
  keychain.put(kKeychainService, kAuthTokensAccount, R"({"accessToken":"kc"})");
  EXPECT_EQ(store().load_auth_tokens(), tokens("kc", std::nullopt));
  // Unusable keychain text: the file decides.
  keychain.put(kKeychainService, kAuthTokensAccount, R"({"accessToken":"a","access_token":"b"})");
  EXPECT_EQ(store().load_auth_tokens(), tokens("file", "rf"));
  keychain.put(kKeychainService, kAuthTokensAccount, R"({"access_token":"a"} trailing)");
  EXPECT_EQ(store().load_auth_tokens(), tokens("file", "rf"));
  // A refusing keychain: the file too.
  keychain.refuse_get(true);
  EXPECT_EQ(store().load_auth_tokens(), tokens("file", "rf"));
  // Corrupt or missing file: nothing.
  write_file(app_dir / "tokens.json", R"({"access_token":)");
  EXPECT_EQ(store().load_auth_tokens(), std::nullopt);
  fs::remove(app_dir / "tokens.json");
  EXPECT_EQ(store().load_auth_tokens(), std::nullopt);
  // No app data folder: nothing, and no file read.
  write_file(app_dir / "tokens.json", R"(["a","r"])");
  EXPECT_EQ(CredentialStore(keychain, std::nullopt).load_auth_tokens(), std::nullopt);
  // Nothing is lost: the file is still there.
  EXPECT_TRUE(fs::exists(app_dir / "tokens.json"));
}

TEST_F(StoreTest, SetTokensKeepsTheStoredRefreshTokenWhenNoneIsGiven) {
  struct Case {
    const char* name;
    std::optional<std::string> keychain_text;
    std::optional<std::string> file_text;
    std::optional<std::string> given_refresh;
    std::string expected_item;
  };
  const Case cases[] = {
      {"given", R"(["old","r1"])", std::nullopt, "r2",
       R"({"access_token":"new","refresh_token":"r2"})"},
      {"empty keeps stored", R"(["old","r1"])", std::nullopt, "",
       R"({"access_token":"new","refresh_token":"r1"})"},
      {"absent keeps stored", R"(["old","r1"])", std::nullopt, std::nullopt,
       R"({"access_token":"new","refresh_token":"r1"})"},
      {"absent keeps the file's", std::nullopt, R"({"refreshToken":"rf","accessToken":"x"})",
       std::nullopt, R"({"access_token":"new","refresh_token":"rf"})"},
      {"a space is a token", R"(["old","r1"])", std::nullopt, " ",
       R"({"access_token":"new","refresh_token":" "})"},
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt,
       R"({"access_token":"new","refresh_token":null})"},
      {"stored without refresh", R"({"access_token":"old"})", std::nullopt, "",
       R"({"access_token":"new","refresh_token":null})"},
      {"unusable stored", R"({"access_token":"old","refresh_token":7})", std::nullopt, "",
       R"({"access_token":"new","refresh_token":null})"},
  };
  for (const auto& c : cases) {
    FakeKeychain fresh;
    if (c.keychain_text) fresh.put(kKeychainService, kAuthTokensAccount, *c.keychain_text);
    fs::remove(app_dir / "tokens.json");
    if (c.file_text) write_file(app_dir / "tokens.json", *c.file_text);
    CredentialStore(fresh, app_dir).set_auth_tokens("new", c.given_refresh);
    EXPECT_EQ(fresh.item(kKeychainService, kAuthTokensAccount), c.expected_item) << c.name;
    EXPECT_FALSE(fs::exists(app_dir / "tokens.json")) << c.name;
    // The stored tokens are read only when no refresh token is given.
    EXPECT_EQ(fresh.get_calls(), c.given_refresh && !c.given_refresh->empty() ? 0 : 1) << c.name;
  }
}

TEST_F(StoreTest, SetAndClearRemoveTheTokenFileWhateverTheKeychainDoes) {
  keychain.refuse_set(true);
  keychain.refuse_remove(true);
  write_file(app_dir / "tokens.json", R"(["a","r"])");
  store().set_auth_tokens("", std::nullopt);
  EXPECT_FALSE(fs::exists(app_dir / "tokens.json"));
  write_file(app_dir / "tokens.json", R"(["a","r"])");
  store().clear_auth_tokens();
  EXPECT_FALSE(fs::exists(app_dir / "tokens.json"));

  keychain.refuse_set(false);
  keychain.refuse_remove(false);
  store().set_auth_tokens("", std::nullopt);
  EXPECT_EQ(tokens_item(), R"({"access_token":"","refresh_token":null})");
  store().clear_auth_tokens();
  EXPECT_EQ(tokens_item(), std::nullopt);
  EXPECT_EQ(store().load_auth_tokens(), std::nullopt);
  store().clear_auth_tokens();  // nothing stored: no harm
}

TEST_F(StoreTest, GatewayKeyFromTheKeychainAsStoredElseTheTrimmedFile) {
  write_file(app_dir / "gateway_key.dat", "filekey");
  // An empty key is a key: the file is not consulted.
  keychain.put(kKeychainService, kGatewayKeyAccount, "");
  EXPECT_EQ(store().gateway_key(), "");
  keychain.put(kKeychainService, kGatewayKeyAccount, "  spaced\n");
  EXPECT_EQ(store().gateway_key(), "  spaced\n");

  ASSERT_TRUE(keychain.remove(kKeychainService, kGatewayKeyAccount).ok());
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"  key\r\n\t", "key"},
      {"\xC2\xA0key\xE2\x80\x83", "key"},  // no-break space, em space
      {" \n ", ""},
      {"k\xFF", std::nullopt},  // not UTF-8
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(app_dir / "gateway_key.dat");
    if (c.file) write_file(app_dir / "gateway_key.dat", *c.file);
    EXPECT_EQ(store().gateway_key(), c.expected) << c.file.value_or("(no file)");
  }
  write_file(app_dir / "gateway_key.dat", "filekey");
  keychain.refuse_get(true);
  EXPECT_EQ(store().gateway_key(), "filekey");
  EXPECT_EQ(CredentialStore(keychain, std::nullopt).gateway_key(), std::nullopt);
}

TEST_F(StoreTest, SetAndClearGatewayKeyRemoveTheFile) {
  write_file(app_dir / "gateway_key.dat", "old");
  store().set_gateway_key(" new key ");
  EXPECT_EQ(keychain.item(kKeychainService, kGatewayKeyAccount), " new key ");
  EXPECT_FALSE(fs::exists(app_dir / "gateway_key.dat"));
  write_file(app_dir / "gateway_key.dat", "old");
  store().clear_gateway_key();
  EXPECT_EQ(keychain.item(kKeychainService, kGatewayKeyAccount), std::nullopt);
  EXPECT_FALSE(fs::exists(app_dir / "gateway_key.dat"));
  EXPECT_EQ(store().gateway_key(), std::nullopt);
}

TEST_F(StoreTest, PortFromTheHomeFile) {
  write_file(app_dir / "gateway_port.json", "7000");
  struct Case {
    std::string home_file;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {R"({"port":9000})", 9000},
      {R"({"port":65535})", 65535},
      {R"({"port":65536})", 0},
      {R"({"port":65537})", 1},
      {R"({"port":18446744073709551615})", 65535},
      {R"( {"other":true,"port":0} )", 0},
      // The port file decides.
      {R"({"port":"9000"})", 7000},
      {R"({"port":-1})", 7000},
      {R"({"port":90.5})", 7000},
      {R"({"port":9e3})", 7000},
      {R"({"port":18446744073709551616})", 7000},
      {R"({"port":null})", 7000},
      {R"({"gateway":9000})", 7000},
      {R"([9000])", 7000},
      {R"({"port":9000} x)", 7000},
      {"", 7000},
      {"\xFF", 7000},
  };
  for (const auto& c : cases) {
    write_file(home / ".brindlex" / "agent_gateway.json", c.home_file);
    EXPECT_EQ(store().gateway_port(), c.expected) << c.home_file;
  }
}

TEST_F(StoreTest, PortFromThePortFile) {
  struct Case {
    std::optional<std::string> port_file;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"+8080\n", 8080},
      {"0", 0},
      {"  0080 ", 80},
      {"65535", 65535},
      {"\xE2\x80\x83"
       "123\xC2\xA0",
       123},
      {"65536", 8650},
      {"-1", 8650},
      {"+", 8650},
      {"++1", 8650},
      {"", 8650},
      {"80 80", 8650},
      {"port", 8650},
      {"99999999999999999999", 8650},
      {std::nullopt, 8650},
  };
  for (const auto& c : cases) {
    fs::remove(app_dir / "gateway_port.json");
    if (c.port_file) write_file(app_dir / "gateway_port.json", *c.port_file);
    EXPECT_EQ(store().gateway_port(), c.expected) << c.port_file.value_or("(no file)");
  }
  EXPECT_EQ(CredentialStore(keychain, std::nullopt).gateway_port(), 8650);
}

TEST_F(StoreTest, WithoutHomeTheHomeFileIsNeverRead) {
  write_file(home / ".brindlex" / "agent_gateway.json", R"({"port":9000})");
  write_file(app_dir / "gateway_port.json", "7000");
  EXPECT_EQ(store().gateway_port(), 9000);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(store().gateway_port(), 7000);
}

TEST_F(StoreTest, SetPortWritesBareDigitsAndCreatesTheFolder) {
  ASSERT_FALSE(fs::exists(app_dir));
  for (const std::uint16_t port : {std::uint16_t{0}, std::uint16_t{80}, std::uint16_t{65535}}) {
    store().set_gateway_port(port);
    EXPECT_EQ(read_file(app_dir / "gateway_port.json"), std::to_string(port));
    EXPECT_EQ(store().gateway_port(), port);
  }
  // The home file still decides.
  write_file(home / ".brindlex" / "agent_gateway.json", R"({"port":9000})");
  store().set_gateway_port(80);
  EXPECT_EQ(store().gateway_port(), 9000);
  // No folder, no write.
  CredentialStore(keychain, std::nullopt).set_gateway_port(1);
  EXPECT_EQ(read_file(app_dir / "gateway_port.json"), "80");
}

// The port commands through the real frame; they reach no keychain.
TEST_F(StoreTest, PortCommands) {
  testing::CommandHarness harness;
  use_fake_keychain(harness);
  auto reply = harness.call("gateway_get_port");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "8650");
  reply = harness.call("gateway_set_port", std::string(R"({"port":8123})"));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  reply = harness.call("gateway_get_port");
  EXPECT_EQ(reply.text, "8123");

  for (const char* bad : {R"({})", R"({"port":65536})", R"({"port":-1})", R"({"port":"80"})"}) {
    reply = harness.call("gateway_set_port", std::string(bad));
    EXPECT_FALSE(reply.ok) << bad;
    EXPECT_TRUE(reply.text.starts_with("invalid args `port` for command `gateway_set_port`: "))
        << reply.text;
  }
  EXPECT_EQ(read_file(app_dir / "gateway_port.json"), "8123");
  EXPECT_EQ(keychain.get_calls(), 0);
}

// The secret commands through the real frame reach the keychain of their state, which is made
// at the first command and then kept.
TEST_F(StoreTest, SecretCommandsUseTheKeychainOfTheirState) {
  testing::CommandHarness harness;
  use_fake_keychain(harness);
  EXPECT_EQ(keychains_made, 0);
  EXPECT_EQ(harness.call("auth_get_tokens").text, "null");
  EXPECT_EQ(keychains_made, 1);

  EXPECT_EQ(harness.call("auth_set_tokens", std::string(R"({"accessToken":"a"})")).text, "null");
  EXPECT_EQ(tokens_item(), R"({"access_token":"a","refresh_token":null})");
  EXPECT_EQ(harness.call("gateway_set_key", std::string(R"({"key":"k"})")).text, "null");
  EXPECT_EQ(keychain.item(kKeychainService, kGatewayKeyAccount), "k");
  EXPECT_EQ(harness.call("gateway_get_key").text, R"("k")");
  EXPECT_EQ(harness.app->count("gateway:key-changed"), 1u);

  // A keychain that refuses is absorbed: the file copy answers.
  keychain.refuse_get(true);
  write_file(app_dir / "tokens.json", R"(["from file",null])");
  EXPECT_EQ(harness.call("auth_get_tokens").text,
            R"({"access_token":"from file","refresh_token":null})");
  EXPECT_EQ(keychains_made, 1);
}

TEST_F(StoreTest, SecretCommandsRejectBadArgumentsBeforeAnyWork) {
  testing::CommandHarness harness;
  use_fake_keychain(harness);
  write_file(app_dir / "tokens.json", R"(["a","r"])");
  write_file(app_dir / "gateway_key.dat", "key");
  struct Case {
    const char* command;
    const char* payload;
    const char* key;
  };
  const Case cases[] = {
      {"auth_set_tokens", R"({})", "accessToken"},
      {"auth_set_tokens", R"({"accessToken":5})", "accessToken"},
      {"auth_set_tokens", R"({"accessToken":"a","refreshToken":5})", "refreshToken"},
      {"gateway_set_key", R"({"key":null})", "key"},
  };
  for (const auto& c : cases) {
    const auto reply = harness.call(c.command, std::string(c.payload));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with(std::string("invalid args `") + c.key + "` for command `" +
                                       c.command + "`: "))
        << reply.text;
  }
  EXPECT_EQ(harness.call("auth_set_tokens", std::string("{}")).text,
            "invalid args `accessToken` for command `auth_set_tokens`: command auth_set_tokens "
            "missing required key accessToken");
  EXPECT_TRUE(fs::exists(app_dir / "tokens.json"));
  EXPECT_TRUE(fs::exists(app_dir / "gateway_key.dat"));
  EXPECT_EQ(harness.app->count("gateway:key-changed"), 0u);
}

}  // namespace
}  // namespace brindlex
