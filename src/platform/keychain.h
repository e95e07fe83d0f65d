#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brindlex {

// Generic secret items, each found by a service and an account name. Abstract so that the
// credential store runs against an in-memory fake in tests (tests/support/fake_keychain.h);
// the real one, over the freedesktop Secret Service, comes from make_secret_service_keychain.
// Every operation may be called from any thread and blocks its caller. Reaching the service
// and each exchange with it is bounded by KeychainBounds::call; a call that meets a locked
// collection, or no collection to store into, shows the service's unlock or create prompt
// and waits for the user, bounded only by KeychainBounds::prompt. A caller that may prompt
// must therefore not hold a thread that others wait for. Error texts never carry an item's
// content.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's text. When the item lies only in a locked collection, the service is asked to
  // unlock it (its prompt). Fails when there is no such item, when the user dismisses the
  // prompt ("the keychain stayed locked"), when its bytes are not UTF-8, when no keychain
  // service runs, and when the service or the user does not answer within the bounds.
  virtual Result<std::string> get(std::string_view service, std::string_view account) = 0;

  // Creates the item with text as its content in the default collection, or replaces the
  // content of the one that is there. A locked default collection is unlocked first, and a
  // missing one created, each through the service's prompt. Fails when the keychain refuses,
  // when the prompt is dismissed, or when the service or the user does not answer in time.
  virtual Status set(std::string_view service, std::string_view account, std::string_view text) = 0;

  // Removes every item of service and account, unlocking them first as get does. Fails when
  // there is none, and on every failure that get reports.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

// How long reaching the service and each exchange with it may take before we give up on the
// call: a healthy service answers in about a millisecond (tens of milliseconds for the first
// call of a process); a stuck one would otherwise hold the caller for the D-Bus time-outs,
// 50 s in all.
inline constexpr std::chrono::milliseconds kKeychainCallBound{3000};

// How long a call waits for the user to answer an unlock or create prompt. The user is
// reading the prompt and typing a password, which takes seconds to a minute; five minutes
// leave room for someone who stepped away, and still answer a command whose prompt was
// forgotten behind another window. When it passes, the call fails but the prompt is left
// open (cancelling a prompt mid-way makes Debian 12's gnome-keyring-daemon abort); what the
// user answers later unlocks the keyring for the next call.
inline constexpr std::chrono::milliseconds kKeychainPromptBound{5 * 60 * 1000};

struct KeychainBounds {
  std::chrono::milliseconds call = kKeychainCallBound;
  std::chrono::milliseconds prompt = kKeychainPromptBound;
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) of the session bus, over
// libsecret: items with the attributes `service` and `account`, stored in the default
// collection. The calls run on one thread of the keychain's own with a main context of its
// own, which stays for the keychain's life.
std::unique_ptr<Keychain> make_secret_service_keychain(KeychainBounds bounds = {});

}  // namespace brindlex
