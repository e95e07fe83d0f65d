#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.h"

namespace brindlex::testing {

// An in-memory keychain; safe to use from any thread. Each kind of call can be made to
// refuse, as a locked, missing or broken keychain would.
class FakeKeychain : public Keychain {
 public:
  Result<std::string> get(std::string_view service, std::string_view account) override;
  Status set(std::string_view service, std::string_view account, std::string_view text) override;
  Status remove(std::string_view service, std::string_view account) override;

  // Test controls.
  void put(std::string_view service, std::string_view account, std::string text);
  std::optional<std::string> item(std::string_view service, std::string_view account);
  void refuse_get(bool refuse);
  void refuse_set(bool refuse);
  void refuse_remove(bool refuse);
  int get_calls();

 private:
  using Key = std::pair<std::string, std::string>;
  std::mutex mutex_;
  std::map<Key, std::string> items_;
  bool refuse_get_ = false;
  bool refuse_set_ = false;
  bool refuse_remove_ = false;
  int get_calls_ = 0;
};

}  // namespace brindlex::testing
