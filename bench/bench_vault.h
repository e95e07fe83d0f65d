// A generated vault shared by the search and watch benchmarks: 100,000 files in 10,000
// folders (100 top folders of 99 folders each, ten files in every folder below the top),
// made once and reused while its marker file is there.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace brindlex::bench {

inline constexpr int kTopFolders = 100;
inline constexpr int kSubFolders = 99;
inline constexpr int kFilesPerFolder = 10;

inline std::string bench_vault() {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / "brindlex-bench-vault-100k";
  if (fs::exists(root / ".complete")) return root.string();
  fs::remove_all(root);
  int file_number = 0;
  for (int top = 0; top < kTopFolders; ++top) {
    const fs::path top_folder = root / ("area-" + std::to_string(top));
    fs::create_directories(top_folder);
    for (int sub = 0; sub < kSubFolders; ++sub) {
      const fs::path folder = top_folder / ("topic-" + std::to_string(sub));
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i, ++file_number) {
        const bool is_note = file_number % 2 == 0;
        const std::string name = (is_note ? "note-" : "Draft-Page-") + std::to_string(file_number) +
                                 (is_note ? ".md" : ".txt");
        std::ofstream out(folder / name);
        out << "# Title " << file_number << "\n\nSome words about topic " << sub << " in area "
            << top << ".\n";
        if (file_number % 1000 == 7) out << "Here is the needle we look for.\n";
        out << "The end.\n";
      }
    }
  }
  std::ofstream(root / ".complete") << "done";
  return root.string();
}

}  // namespace brindlex::bench
