// The fs scope against the kernel's own walk. A small tree with links is made once; an input
// is a path, absolute or starting with a folder variable ($APPDATA, $APPCONFIG, $APPCACHE,
// $APPLOG, $ROOT, $OUTSIDE). For each path:
//   where the system resolves it (realpath), walk_path must reach the same place;
//   a path the scope allows must resolve inside the application's folders;
//   a recursive mkdir the scope allows is made for real, and every folder it made must lie
//   inside (or lead to) those folders, and the path must end where walk_path said;
//   every whole-file read of the path must return at once, within its bound.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_call.h"
#include "base/file_read.h"
#include "command_harness.h"
#include "fake_plugin_host.h"
#include "plugins/capability.h"
#include "shell/page_images.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace brindlex;

[[noreturn]] void failed(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), path.c_str());
  std::abort();
}

struct Tree {
  testing::TempDir dir;
  AppFolders folders;
  std::vector<fs::path> app_folders;  // as the system resolves them
  CapabilityScope scope = build_ui_capability().global_scopes.at("fs");

  Tree() : folders(testing::test_app_folders(dir.path())) {
    const fs::path root = dir.path();
    const fs::path data = folders.data;
    for (const fs::path& f : {folders.config, folders.data, folders.cache, folders.log,
                              root / "outside" / "inner", data / "sub"})
      fs::create_directories(f);
    dir.write("data/com.brindlex.app/file.md", "note");
    dir.write("data/com.brindlex.app/sub/note.md", "note");
    dir.write("outside/secret", "secret");
    fs::create_directory_symlink(root / "outside", data / "escape");
    fs::create_directory_symlink("..", data / "up");
    fs::create_directory_symlink("../../outside", data / "rel");
    fs::create_directory_symlink("sub", data / "to-sub");
    fs::create_directory_symlink(folders.cache, data / "to-cache");
    fs::create_symlink(root / "outside" / "none", data / "dangling");
    fs::create_symlink("loop", data / "loop");
    fs::create_symlink("/dev/zero", data / "zero");
    ::mkfifo((data / "fifo").c_str(), 0600);
    fs::create_symlink("fifo", data / "fifo-link");
    fs::create_directory_symlink(data, root / "outside" / "back");
    fs::create_directory_symlink("../data/com.brindlex.app/sub/..", folders.cache / "side");
    for (const fs::path& f : {folders.config, folders.data, folders.cache, folders.log})
      app_folders.push_back(fs::canonical(f));
  }

  std::optional<fs::path> expand(std::string_view text) const {
    if (!text.starts_with("$")) return fs::path(std::string(text));
    const std::size_t slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    const std::string_view rest = slash == std::string_view::npos ? "" : text.substr(slash);
    fs::path base;
    if (name == "$APPDATA")
      base = folders.data;
    else if (name == "$APPCONFIG")
      base = folders.config;
    else if (name == "$APPCACHE")
      base = folders.cache;
    else if (name == "$APPLOG")
      base = folders.log;
    else if (name == "$ROOT")
      base = dir.path();
    else if (name == "$OUTSIDE")
      base = dir.path() / "outside";
    else
      return std::nullopt;
    return fs::path(base.string() + std::string(rest));
  }

  static bool below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
      if (p == path.end() || *p != *f) return false;
    return true;
  }
  bool inside(const fs::path& resolved) const {
    for (const fs::path& f : app_folders)
      if (below(resolved, f)) return true;
    return false;
  }
  bool leads_to_app_folder(const fs::path& resolved) const {
    for (const fs::path& f : app_folders)
      if (below(f, resolved)) return true;
    return false;
  }

  // Every folder under the tree, links not followed.
  std::set<fs::path> folders_now() const {
    std::set<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) out.insert(it->path());
    }
    return out;
  }
};

Tree& tree() {
  static Tree* t = new Tree();
  return *t;
}

std::optional<fs::path> real_path(const fs::path& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return fs::path(resolved);
}

testing::CommandHarness& harness() {
  static testing::CommandHarness* h = new testing::CommandHarness();
  return *h;
}

void check_reads(const fs::path& path) {
  const auto read = read_regular_file(path.string(), 1 << 20);
  if (read && read->size() > (1u << 20)) failed("a read passed its bound", path);
  (void)read_image_file(path);
  // The file bridge's own command answers, whatever the path leads to.
  CommandRequest request;
  request.command = "fs_read_file";
  request.payload = to_json_text(Json{{"filePath", path.string()}, {"encoding", "base64"}});
  request.window_label = "main";
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  request.reply = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
  brindlex::handle_page_call(std::move(request), harness().env);
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    failed("fs_read_file never answered", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string_view::npos) return 0;
  Tree& t = tree();
  const auto path = t.expand(input);
  if (!path || !path->is_absolute()) return 0;

  const auto walk = walk_path(*path);
  const auto real = real_path(*path);
  if (real) {
    if (!walk) failed("the system resolves a path that the walk gave up on", path->string());
    if (walk->reached != *real)
      failed("the walk reached " + walk->reached.string() + ", the system " + real->string(),
             path->string());
    if (!walk->made.empty()) failed("the walk made folders on an existing path", path->string());
  }
  const bool reach = fs_scope_allows(t.scope, t.folders, *path, FsReach::Path);
  if (reach && real && !t.inside(*real)) failed("the scope let a path out", path->string());

  if (fs_scope_allows(t.scope, t.folders, *path, FsReach::MakeParents)) {
    if (!reach) failed("a recursive mkdir allowed where the path is not", path->string());
    const auto before = t.folders_now();
    const Status made = make_folder_path(*path, 0755);
    const auto after = t.folders_now();
    std::vector<fs::path> fresh;
    for (const fs::path& f : after)
      if (!before.contains(f)) fresh.push_back(f);
    for (const fs::path& f : fresh) {
      const auto resolved = real_path(f);
      if (!resolved || (!t.inside(*resolved) && !t.leads_to_app_folder(*resolved)))
        failed("a recursive mkdir made " + f.string(), path->string());
    }
    if (made) {
      const auto landed = real_path(*path);
      if (!landed || !walk || *landed != walk->reached)
        failed("a recursive mkdir did not end where the walk said", path->string());
    }
    // Deepest first, so the tree is as it was for the next input.
    std::sort(fresh.begin(), fresh.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
    for (const fs::path& f : fresh) ::rmdir(f.c_str());
  }

  check_reads(*path);
  return 0;
}
