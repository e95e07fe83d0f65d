// The keychain against gnome-keyring's own prompt windows (gcr-prompter) on a display of
// their own, answered with keys as a user would: the right password, Escape, a new keyring's
// password. Runs under scripts/with-xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/auth.h"
#include "command_harness.h"
#include "platform/keychain.h"
#include "secret_service_session.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

using testing::SecretServiceSession;

constexpr std::string_view kService = "com.brindlex.app.test";
constexpr const char* kPassword = "keyring password";

// Runs a shell line; whether it exited 0.
bool shell(const std::string& line) { return std::system(line.c_str()) == 0; }

// The keychains of these tests give up on an exchange with the service after this long; the
// user takes longer to answer a prompt, which must not matter.
constexpr auto kCallBound = std::chrono::milliseconds(1000);

// Waits (up to 30 s) until a prompt window is shown, focuses it and, as a user who reads the
// prompt for longer than kCallBound, sends it keys, given as xdotool commands.
bool answer_prompt(const std::string& keys) {
  return shell(
      "w=$(timeout 30 xdotool search --sync --onlyvisible --class gcr-prompter | head -n 1) && "
      "[ -n \"$w\" ] && xdotool windowfocus --sync \"$w\" && sleep 1.5 && " +
      keys);
}

bool prompt_shown() {
  return shell("xdotool search --onlyvisible --class gcr-prompter >/dev/null");
}

const std::string kTypePassword =
    std::string("xdotool type --delay 20 '") + kPassword + "' && xdotool key Return";
const std::string kTypeNewPassword = std::string("xdotool type --delay 20 '") + kPassword +
                                     "' && xdotool key Tab && xdotool type --delay 20 '" +
                                     kPassword + "' && xdotool key Return";
const std::string kPressEscape = "xdotool key Escape";

class KeychainPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "run under scripts/with-xvfb";
    ASSERT_TRUE(session().bus_running()) << "no private session bus";
    session().stop_keyring();
    session().remove_keyrings();
    ASSERT_TRUE(session().start_keyring(kPassword)) << session().keyring_log();
    ASSERT_TRUE(session().start_prompter(display));
    keychain = make_secret_service_keychain({.call = kCallBound});
    ASSERT_TRUE(keychain->set(kService, "a", "secret").ok());
  }
  void TearDown() override {
    if (!HasFailure()) EXPECT_TRUE(session().keyring_alive()) << session().keyring_log();
    session().stop_prompter();
    session().stop_keyring();
  }

  static SecretServiceSession& session() { return SecretServiceSession::shared(); }

  template <typename Call>
  static auto in_background(Call call) {
    return std::async(std::launch::async, std::move(call));
  }

  std::unique_ptr<Keychain> keychain;
};

TEST_F(KeychainPromptTest, TheRightPasswordUnlocksTheKeyringForGetAndSet) {
  ASSERT_TRUE(session().lock_default_collection());
  auto get = in_background([&] { return keychain->get(kService, "a"); });
  ASSERT_TRUE(answer_prompt(kTypePassword));
  auto value = get.get();
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(*value, "secret");

  ASSERT_TRUE(session().lock_default_collection());
  auto set = in_background([&] { return keychain->set(kService, "b", "stored while locked"); });
  ASSERT_TRUE(answer_prompt(kTypePassword));
  auto stored = set.get();
  ASSERT_TRUE(stored.ok()) << stored.error();
  auto b = keychain->get(kService, "b");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*b, "stored while locked");
}

TEST_F(KeychainPromptTest, EscapeDismissesThePromptAndTheCallFails) {
  ASSERT_TRUE(session().lock_default_collection());
  auto get = in_background([&] { return keychain->get(kService, "a"); });
  ASSERT_TRUE(answer_prompt(kPressEscape));
  auto value = get.get();
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), "the keychain stayed locked");

  auto set = in_background([&] { return keychain->set(kService, "a", "not kept"); });
  ASSERT_TRUE(answer_prompt(kPressEscape));
  EXPECT_FALSE(set.get().ok());

  auto remove = in_background([&] { return keychain->remove(kService, "a"); });
  ASSERT_TRUE(answer_prompt(kPressEscape));
  EXPECT_FALSE(remove.get().ok());

  // Nothing was changed: unlocked at last, the item is the one stored first.
  auto again = in_background([&] { return keychain->get(kService, "a"); });
  ASSERT_TRUE(answer_prompt(kTypePassword));
  auto kept = again.get();
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, "secret");
}

TEST_F(KeychainPromptTest, TheFirstStoreCreatesTheKeyringThroughItsPrompt) {
  session().stop_keyring();
  session().remove_keyrings();
  ASSERT_TRUE(session().start_keyring_without_login());
  // With no keyring yet there is nothing to find, and nothing to prompt for.
  EXPECT_FALSE(keychain->get(kService, "a").ok());
  auto set = in_background([&] { return keychain->set(kService, "a", "first"); });
  ASSERT_TRUE(answer_prompt(kTypeNewPassword));
  auto stored = set.get();
  ASSERT_TRUE(stored.ok()) << stored.error();
  auto value = keychain->get(kService, "a");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(*value, "first");
}

TEST_F(KeychainPromptTest, AKeyringThatDiesDuringThePromptFailsTheCall) {
  ASSERT_TRUE(session().lock_default_collection());
  auto get = in_background([&] { return keychain->get(kService, "a"); });
  ASSERT_TRUE(answer_prompt("true"));
  session().stop_keyring();
  auto value = get.get();
  ASSERT_FALSE(value.ok());
  // The next keyring is found again.
  ASSERT_TRUE(session().start_keyring(kPassword));
  auto value_after = keychain->get(kService, "a");
  ASSERT_TRUE(value_after.ok()) << value_after.error();
  EXPECT_EQ(*value_after, "secret");
}

// A prompt that nobody answers in time: the call fails, but the prompt is not cancelled. It
// stays for the user, and what they answer holds for the next call.
TEST_F(KeychainPromptTest, APromptLeftUnansweredFailsTheCallAndStaysOpen) {
  auto impatient =
      make_secret_service_keychain({.call = kCallBound, .prompt = std::chrono::milliseconds(500)});
  ASSERT_TRUE(session().lock_default_collection());
  auto value = impatient->get(kService, "a");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), "the keychain prompt was not answered in time");
  // The same prompt, still up: a new one would have nobody to answer it.
  ASSERT_TRUE(answer_prompt(kTypePassword));
  // The unlock ends after the prompt's window goes; until it has, this keychain's short wait
  // for the prompt may still run out.
  auto later = impatient->get(kService, "a");
  for (int attempt = 0; attempt < 40 && !later.ok() &&
                        later.error() == "the keychain prompt was not answered in time";
       ++attempt)
    later = impatient->get(kService, "a");
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(*later, "secret");
}

// While the user types, the page's other commands are answered: more credential commands
// wait at the prompt than there are workers, and a command of another family still answers
// with the prompt up. One password then answers them all.
TEST_F(KeychainPromptTest, OtherCommandsAnswerWhileThePromptWaits) {
  testing::TempDir root;
  testing::CommandHarness harness;
  harness.app->set_app_data_dir(root.path() / "com.brindlex.app");
  ASSERT_TRUE(harness.call("auth_set_tokens", R"({"accessToken":"t","refreshToken":"r"})").ok);
  ASSERT_TRUE(session().lock_default_collection());

  const std::size_t waiting = harness.env.runtime->worker_count() + 2;
  std::vector<std::future<CommandReply>> gets;
  for (std::size_t i = 0; i < waiting; ++i)
    gets.push_back(in_background([&] { return harness.call("auth_get_tokens"); }));
  ASSERT_TRUE(answer_prompt("true"));
  const CommandReply port = harness.call("gateway_get_port");
  EXPECT_TRUE(port.ok);
  EXPECT_TRUE(prompt_shown()) << "the prompt went before it was answered";

  ASSERT_TRUE(answer_prompt(kTypePassword));
  for (auto& get : gets) {
    const CommandReply reply = get.get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, R"({"access_token":"t","refresh_token":"r"})");
  }
}

}  // namespace
}  // namespace brindlex
