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
// Every operation may be called from any thread, blocks its caller and returns within the
// keychain's time bound. Error texts never carry an item's content.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's text. Fails when there is no such item, when it lies in a locked collection
  // (which answers as if the item were absent), when its bytes are not UTF-8, when no
  // keychain service runs, and when the service does not answer within the bound.
  virtual Result<std::string> get(std::string_view service, std::string_view account) = 0;

  // Creates the item with text as its content, or replaces the content of the one that is
  // there. Fails when the keychain refuses or does not answer within the bound.
  virtual Status set(std::string_view service, std::string_view account, std::string_view text) = 0;

  // Removes the item. Fails when there is none, and on every failure that get reports.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

// How long one keychain call may take before we cancel it. A healthy service answers in
// about a millisecond (tens of milliseconds for the first call of a process); a stuck one
// would otherwise hold the caller for the D-Bus time-outs, 50 s in all.
inline constexpr std::chrono::milliseconds kKeychainCallBound{3000};

// The freedesktop Secret Service (GNOME Keyring, KWallet) of the session bus, over
// libsecret: items with the attributes `service` and `account`, stored in the default
// collection. Each call runs on a main context of its own and is cancelled once bound has
// passed.
std::unique_ptr<Keychain> make_secret_service_keychain(
    std::chrono::milliseconds bound = kKeychainCallBound);

// The process's keychain, created on first use and alive until the process ends.
Keychain& system_keychain();

}  // namespace brindlex
