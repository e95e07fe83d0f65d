#pragma once

#include <filesystem>

#include "scoped_env.h"
#include "temp_dir.h"

namespace brindlex::testing {

// A user's folders under a fresh temporary root: root/home is HOME for the object's life (what
// was there before is put back), and root/data/com.brindlex.app is the application's data
// folder. The home folder exists; the data folder is left for the code under test to create.
class TempHome {
 public:
  TempHome()
      : home_(root_.path() / "home"),
        app_data_(root_.path() / "data" / "com.brindlex.app"),
        home_env_("HOME", home_.string()) {
    std::filesystem::create_directories(home_);
  }

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& app_data() const { return app_data_; }

 private:
  TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path app_data_;
  ScopedEnv home_env_;
};

}  // namespace brindlex::testing
