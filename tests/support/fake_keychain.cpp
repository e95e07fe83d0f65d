#include "fake_keychain.h"

namespace brindlex::testing {

Result<std::string> FakeKeychain::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++get_calls_;
  if (refuse_get_) return fail("the keychain refused");
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) return fail("no such keychain item");
  return it->second;
}

Status FakeKeychain::set(std::string_view service, std::string_view account,
                         std::string_view text) {
  std::lock_guard lock(mutex_);
  if (refuse_set_) return fail("the keychain refused");
  items_[Key(service, account)] = std::string(text);
  return {};
}

Status FakeKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (refuse_remove_) return fail("the keychain refused");
  if (items_.erase(Key(service, account)) == 0) return fail("no such keychain item");
  return {};
}

void FakeKeychain::put(std::string_view service, std::string_view account, std::string text) {
  std::lock_guard lock(mutex_);
  items_[Key(service, account)] = std::move(text);
}

std::optional<std::string> FakeKeychain::item(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void FakeKeychain::refuse_get(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_get_ = refuse;
}

void FakeKeychain::refuse_set(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_set_ = refuse;
}

void FakeKeychain::refuse_remove(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_remove_ = refuse;
}

int FakeKeychain::get_calls() {
  std::lock_guard lock(mutex_);
  return get_calls_;
}

}  // namespace brindlex::testing
