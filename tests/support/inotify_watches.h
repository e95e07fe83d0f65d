#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace brindlex::testing {

// Watch descriptors held by this process, over every inotify instance.
inline int inotify_watches_in_use() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("inotify wd:")) ++count;
  }
  return count;
}

}  // namespace brindlex::testing
