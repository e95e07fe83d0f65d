// Vault search on a generated vault of 100,000 files in 10,000 folders, against the bare
// tools on the same tree: file names through ripgrep's list and through the walk, each
// against "rg --files" and "find"; content search against "rg" with the same arguments.
// Prints medians and ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_vault.h"
#include "workspace/fs_search.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kGlobs = {
    "!.git",    "!node_modules", "!.next",       "!dist",     "!build",  "!out",
    "!venv",    "!.venv",        "!__pycache__", "!coverage", "!.turbo", "!.yarn",
    "!Library", "!Applications", "!.Trash",      "!AppData",  "!*.app",  "!*.photoslibrary"};

// Runs a bare tool in cwd and reads its whole output from a pipe, as the search does.
std::size_t run_bare(const std::string& cwd, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::size_t total = 0;
  if (spawned == 0) {
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  return total;
}

struct Variant {
  const char* name;
  std::function<std::size_t()> run;  // returns the hits, or the bytes of output
  double median_ms = 0;
  std::size_t result = 0;
};

// Times every variant once per round, round after round, so that a change in the machine's
// load falls on all of them alike; keeps each one's median.
void measure(std::vector<Variant>& variants, int rounds) {
  for (auto& v : variants) v.result = v.run();  // warm the caches
  std::vector<std::vector<double>> times(variants.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const auto start = Clock::now();
      variants[i].result = variants[i].run();
      times[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    std::sort(times[i].begin(), times[i].end());
    variants[i].median_ms = times[i][times[i].size() / 2];
  }
}

}  // namespace

int main() {
  const std::string vault = brindlex::bench::bench_vault();
  std::vector<std::string> files_args = {"rg", "--files", "--hidden"};
  std::vector<std::string> content_args = {"rg",  "-n", "--max-count", "3", "--max-columns",
                                           "250", "-i", "--hidden"};
  for (const auto& glob : kGlobs) {
    files_args.insert(files_args.end(), {"-g", glob});
    content_args.insert(content_args.end(), {"-g", glob});
  }
  content_args.insert(content_args.end(), {"-e", "needle"});
  const std::array<std::string_view, 1> no_ripgrep = {"/nonexistent/rg"};

  using brindlex::search_vault;
  std::vector<Variant> names = {
      {"bare rg --files (38 arguments)", [&] { return run_bare(vault, files_args); }},
      {"bare find . -type f",
       [&] {
         return run_bare(vault, {"find", ".", "-type", "f"});
       }},
      {"names via rg list, \"note-4242\"",
       [&] { return search_vault(vault, "note-4242", 50).size(); }},
      {"names via rg list, \"draft page\", all hits",
       [&] { return search_vault(vault, "draft page", 100000).size(); }},
      {"names via rg list, empty query", [&] { return search_vault(vault, "", 50).size(); }},
      {"names via walk, \"note-4242\"",
       [&] { return search_vault(vault, "note-4242", 50, no_ripgrep).size(); }},
      {"names via walk, empty query",
       [&] { return search_vault(vault, "", 50, no_ripgrep).size(); }},
  };
  std::vector<Variant> contents = {
      {"bare rg content (45 arguments)", [&] { return run_bare(vault, content_args); }},
      {"content \"?needle\", limit 50", [&] { return search_vault(vault, "?needle", 50).size(); }},
      {"content \"?needle\", no limit",
       [&] { return search_vault(vault, "?needle", 100000).size(); }},
  };
  constexpr int kRounds = 11;
  measure(names, kRounds);
  measure(contents, kRounds);

  std::printf("vault: %s (100,000 files, 10,000 folders), medians of %d interleaved rounds\n\n",
              vault.c_str(), kRounds);
  std::printf("%-44s %9s %8s %8s %8s\n", "run", "ms", "/ rg", "/ find", "hits");
  const double rg_files = names[0].median_ms;
  const double find_files = names[1].median_ms;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::printf("%-44s %9.1f %8.2f %8.2f", names[i].name, names[i].median_ms,
                names[i].median_ms / rg_files, names[i].median_ms / find_files);
    if (i >= 2) std::printf(" %8zu", names[i].result);
    std::printf("\n");
  }
  std::printf("\n");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    std::printf("%-44s %9.1f %8.2f", contents[i].name, contents[i].median_ms,
                contents[i].median_ms / contents[0].median_ms);
    if (i >= 1) std::printf(" %17zu", contents[i].result);
    std::printf("\n");
  }
  return 0;
}
