#include "platform/app_paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "scoped_env.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The account's home folder, as the password database gives it.
fs::path account_home() {
  const passwd* account = ::getpwuid(::getuid());
  return account ? fs::path(account->pw_dir) : fs::path();
}

TEST(AppPaths, HomeAndDataFolder) {
  const fs::path account = account_home();
  ASSERT_FALSE(account.empty());
  struct Row {
    const char* home;
    const char* xdg_data;
    fs::path want_home;
    fs::path want_data;
  } rows[] = {
      {"/home/u", nullptr, "/home/u", "/home/u/.local/share/com.brindlex.app"},
      {"/home/u", "/x/data", "/home/u", "/x/data/com.brindlex.app"},
      {"/home/u", "x/data", "/home/u", "/home/u/.local/share/com.brindlex.app"},
      {"/home/u", "", "/home/u", "/home/u/.local/share/com.brindlex.app"},
      // No usable HOME: the account's home, not the working folder or nothing.
      {nullptr, nullptr, account, account / ".local/share/com.brindlex.app"},
      {"", nullptr, account, account / ".local/share/com.brindlex.app"},
      {"relative", nullptr, account, account / ".local/share/com.brindlex.app"},
      {nullptr, "/x/data", account, "/x/data/com.brindlex.app"},
  };
  for (const Row& row : rows) {
    ScopedEnv home("HOME", row.home);
    ScopedEnv data("XDG_DATA_HOME", row.xdg_data);
    const std::string what = std::string(row.home ? row.home : "(unset)") + " " +
                             (row.xdg_data ? row.xdg_data : "(unset)");
    EXPECT_EQ(home_dir(), row.want_home) << what;
    EXPECT_EQ(app_data_dir_for("com.brindlex.app"), row.want_data) << what;
  }
}

}  // namespace
}  // namespace brindlex
