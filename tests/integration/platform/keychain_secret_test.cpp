#include "platform/keychain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "secret_service_session.h"

namespace brindlex {
namespace {

using testing::SecretServiceSession;

constexpr std::string_view kService = "com.brindlex.app.test";

class KeychainSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session().bus_running()) << "no private session bus";
    ASSERT_TRUE(session().start_keyring()) << "gnome-keyring-daemon did not come up";
    keychain = make_secret_service_keychain();
    // Items persist in the test keyring between tests of one process.
    for (const char* account : {"a", "b", "c"}) (void)keychain->remove(kService, account);
  }
  void TearDown() override {
    session().resume_keyring();
    session().stop_keyring();
  }

  static SecretServiceSession& session() { return SecretServiceSession::shared(); }

  std::unique_ptr<Keychain> keychain;
};

TEST_F(KeychainSecretTest, StoresReplacesAndDeletesItems) {
  EXPECT_FALSE(keychain->get(kService, "a").ok());
  EXPECT_FALSE(keychain->remove(kService, "a").ok());

  ASSERT_TRUE(keychain->set(kService, "a", "first").ok());
  ASSERT_TRUE(keychain->set(kService, "b", "other").ok());
  ASSERT_TRUE(keychain->set(kService, "a", "second").ok());
  auto a = keychain->get(kService, "a");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, "second");
  // Same account, other service: another item.
  EXPECT_FALSE(keychain->get("com.brindlex.app.other", "a").ok());

  ASSERT_TRUE(keychain->remove(kService, "a").ok());
  EXPECT_FALSE(keychain->get(kService, "a").ok());
  EXPECT_FALSE(keychain->remove(kService, "a").ok());
  auto b = keychain->get(kService, "b");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*b, "other");
}

TEST_F(KeychainSecretTest, KeepsContentExactly) {
  const std::string contents[] = {
      "",
      "  spaced key \n",
      "{\"access_token\":\"t\",\"refresh_token\":null}",
      "gr\xC3\xBC\xC3\x9F \xF0\x9F\x94\x91",
      std::string("before\0after", 12),
      std::string(64 * 1024, 'k'),
  };
  for (const auto& content : contents) {
    ASSERT_TRUE(keychain->set(kService, "c", content).ok());
    auto stored = keychain->get(kService, "c");
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, content);
  }
}

// The private bus has no prompter: the service's unlock prompt fails at once, as if the user
// had dismissed it, and the service lives on.
TEST_F(KeychainSecretTest, LockedCollectionWithoutAPrompterFailsEveryCall) {
  ASSERT_TRUE(keychain->set(kService, "a", "secret").ok());
  ASSERT_TRUE(session().lock_default_collection());
  auto a = keychain->get(kService, "a");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "the keychain stayed locked");
  EXPECT_FALSE(keychain->set(kService, "a", "other").ok());
  EXPECT_FALSE(keychain->remove(kService, "a").ok());
  // An item that is not there at all needs no unlock.
  EXPECT_EQ(keychain->get(kService, "b").error(), "no such keychain item");
  EXPECT_TRUE(session().keyring_alive()) << session().keyring_log();
}

TEST_F(KeychainSecretTest, ServesCallsFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string account = "thread-" + std::to_string(t);
      for (int i = 0; i < 10; ++i) {
        const std::string value = account + "-" + std::to_string(i);
        if (!keychain->set(kService, account, value).ok()) continue;
        auto stored = keychain->get(kService, account);
        if (stored.ok() && *stored == value) ++good[t];
      }
      (void)keychain->remove(kService, account);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 10) << "thread " << t;
}

TEST_F(KeychainSecretTest, FindsARestartedServiceAgain) {
  ASSERT_TRUE(keychain->set(kService, "a", "kept").ok());
  session().stop_keyring();
  EXPECT_FALSE(keychain->get(kService, "a").ok());
  ASSERT_TRUE(session().start_keyring());
  auto a = keychain->get(kService, "a");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, "kept");
  EXPECT_TRUE(keychain->set(kService, "a", "new").ok());
}

// Every operation fails.
void expect_every_call_fails(Keychain& keychain) {
  struct Call {
    const char* name;
    std::function<bool()> run;
  };
  const Call calls[] = {
      {"get", [&] { return keychain.get(kService, "a").ok(); }},
      {"set", [&] { return keychain.set(kService, "a", "value").ok(); }},
      {"remove", [&] { return keychain.remove(kService, "a").ok(); }},
  };
  for (const auto& call : calls) EXPECT_FALSE(call.run()) << call.name;
}

TEST_F(KeychainSecretTest, WithoutAServiceEveryCallFails) {
  ASSERT_TRUE(keychain->set(kService, "a", "value").ok());
  session().stop_keyring();
  expect_every_call_fails(*keychain);
  // A keychain that has never reached a service fails the same way.
  auto fresh = make_secret_service_keychain();
  expect_every_call_fails(*fresh);
  // A service that comes up is reached by the next call.
  ASSERT_TRUE(session().start_keyring());
  auto a = keychain->get(kService, "a");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, "value");
}

// A service that holds its name but answers nothing: each call ends at the bound, not at the
// D-Bus time-outs, and the keychain reaches the service again once it answers.
TEST_F(KeychainSecretTest, WithAStoppedServiceEveryCallFails) {
  ASSERT_TRUE(keychain->set(kService, "a", "value").ok());
  // Once, under load, the daemon ended by itself right after a store; a service that is gone
  // is the other test's case, so this one starts it again.
  if (!session().keyring_alive()) {
    std::fprintf(stderr, "gnome-keyring-daemon ended by itself:\n%s\n",
                 session().keyring_log().c_str());
    ASSERT_TRUE(session().start_keyring());
    ASSERT_TRUE(keychain->set(kService, "a", "value").ok());
  }
  session().pause_keyring();
  auto stuck = keychain->get(kService, "a");
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error(), "the keychain did not answer in time");
  expect_every_call_fails(*keychain);
  // Once the service answers again, so do we.
  session().resume_keyring();
  auto a = keychain->get(kService, "a");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, "value");
}

}  // namespace
}  // namespace brindlex
