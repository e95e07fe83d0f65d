#pragma once

#include <filesystem>
#include <string>

namespace brindlex::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // path() / relative, as text.
  std::string at(const std::string& relative) const { return (path_ / relative).string(); }
  // Writes a file (creating its folders) and returns its path.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file_bytes(const std::string& path);

}  // namespace brindlex::testing
