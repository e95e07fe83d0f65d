// fs_read_dir of a folder of 10,000 entries against `ls -U` of the same folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.h"
#include "temp_dir.h"

using namespace brindlex;
using Clock = std::chrono::steady_clock;

int main() {
  testing::TempDir dir;
  for (int i = 0; i < 10000; ++i) {
    if (i % 10 == 0)
      std::filesystem::create_directory(dir.path() / ("folder-" + std::to_string(i)));
    else
      std::ofstream(dir.path() / ("note-" + std::to_string(i) + ".md")) << "x";
  }
  testing::CommandHarness h;
  const Json args = {{"dirPath", dir.str()}};
  std::vector<double> ours, ls;
  for (int round = 0; round < 30; ++round) {
    auto start = Clock::now();
    const auto reply = h.call("fs_read_dir", args);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!reply.ok) return std::fprintf(stderr, "%s\n", reply.text.c_str()), 1;
    const std::string cmd = "ls -U '" + dir.str() + "' > /dev/null";
    start = Clock::now();
    if (std::system(cmd.c_str()) != 0) return 1;
    ls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(ls.begin(), ls.end());
  std::printf("fs_read_dir, 10,000 entries: median %.2f ms (JSON reply included)\n", ours[15]);
  std::printf("ls -U, same folder:          median %.2f ms (process start included)\n", ls[15]);
  std::printf("ratio: %.2f\n", ours[15] / ls[15]);
}
