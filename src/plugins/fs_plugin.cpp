#include "plugins/plugin_module.h"

#include <sys/stat.h>

#include <functional>

#include "base/file_read.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "workspace/fs_bridge.h"

namespace brindlex::plugin_modules {
namespace {

Result<fs::path> scoped_path(PluginCall& call, ArgReader& args, const std::string& path,
                             const std::optional<Json>& options, FsReach reach = FsReach::Path) {
  (void)args;
  auto resolved = call_path(path, options, call.state.settings.folders);
  if (!resolved) return fail(resolved.error());
  const auto scope = call.state.capability.global_scopes.find("fs");
  if (scope == call.state.capability.global_scopes.end() ||
      !fs_scope_allows(scope->second, call.state.settings.folders, *resolved, reach))
    return fail("forbidden path: " + resolved->string());
  return resolved;
}

// Reads the call's "path" and "options" and resolves the path within the fs scope into
// path. Returns the outcome to answer with at once when the arguments or the scope refuse.
std::optional<CommandOutcome> read_scoped_path(PluginCall& call, ArgReader& args, fs::path& path) {
  auto path_arg = args.required<std::string>("path");
  auto options = args.optional<Json>("options");
  if (args.failed()) return args.outcome();
  auto resolved = scoped_path(call, args, path_arg, options);
  if (!resolved) return CommandOutcome::failure(resolved.error());
  path = std::move(*resolved);
  return std::nullopt;
}

Result<std::string> read_whole_file(const fs::path& path) {
  return read_regular_file(path.string(), kMaxAppFileBytes);
}

// The file work of an fs command, once its path has passed the scope, runs on the blocking
// pool: nothing the page names can hold a worker.
CommandOutcome fs_work(PluginCall& call, std::function<CommandOutcome()> work) {
  reply_from_blocking_pool(Runtime::shared(), std::move(call.reply), std::move(work));
  return CommandOutcome::deferred();
}

CommandOutcome fs_exists(PluginCall& call, ArgReader& args) {
  fs::path path;
  if (auto answer = read_scoped_path(call, args, path)) return std::move(*answer);
  return fs_work(call, [path] {
    struct stat info {};
    return CommandOutcome::success(Json(::stat(path.c_str(), &info) == 0));
  });
}

CommandOutcome fs_mkdir(PluginCall& call, ArgReader& args) {
  auto path_arg = args.required<std::string>("path");
  auto options = args.optional<Json>("options");
  if (args.failed()) return args.outcome();
  bool recursive = false;
  mode_t mode = 0777;
  if (options && options->is_object()) {
    if (const auto r = options->find("recursive"); r != options->end() && r->is_boolean())
      recursive = r->get<bool>();
    if (const auto m = options->find("mode"); m != options->end() && m->is_number_unsigned())
      mode = static_cast<mode_t>(m->get<std::uint64_t>() & 07777);
  }
  // A recursive call makes every missing folder on the way: each of them must be in scope.
  auto scoped =
      scoped_path(call, args, path_arg, options, recursive ? FsReach::MakeParents : FsReach::Path);
  if (!scoped) return CommandOutcome::failure(scoped.error());
  return fs_work(call, [path = *scoped, recursive, mode] {
    if (recursive) {
      // The parents get the default mode; the folder asked for gets the call's mode. An
      // existing folder is no error here.
      if (Status made = make_folder_path(path, mode); !made)
        return CommandOutcome::failure(made.error());
      return CommandOutcome::null();
    }
    if (::mkdir(path.c_str(), mode) != 0) return CommandOutcome::failure(last_os_error_text());
    return CommandOutcome::null();
  });
}

CommandOutcome fs_read_dir(PluginCall& call, ArgReader& args) {
  fs::path path;
  if (auto answer = read_scoped_path(call, args, path)) return std::move(*answer);
  return fs_work(call, [path] {
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) return CommandOutcome::failure(os_error_text(error.value()));
    OrderedJson entries = OrderedJson::array();
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) return CommandOutcome::failure(os_error_text(error.value()));
      const auto link = it->symlink_status(error);
      const auto target = it->status(error);
      OrderedJson entry;
      entry["name"] = to_text_lossy(it->path().filename().string());
      entry["isDirectory"] = fs::is_directory(target);
      entry["isFile"] = fs::is_regular_file(target);
      entry["isSymlink"] = fs::is_symlink(link);
      entries.push_back(std::move(entry));
    }
    return CommandOutcome::success(entries);
  });
}

CommandOutcome fs_read_file(PluginCall& call, ArgReader& args) {
  fs::path path;
  if (auto answer = read_scoped_path(call, args, path)) return std::move(*answer);
  return fs_work(call, [path] {
    auto bytes = read_whole_file(path);
    if (!bytes) return CommandOutcome::failure(bytes.error());
    // The reply is JSON text, so the bytes travel as an array of numbers.
    std::string text = "[";
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      if (i) text += ',';
      text += std::to_string(static_cast<unsigned char>((*bytes)[i]));
    }
    text += ']';
    return CommandOutcome::success_text(std::move(text));
  });
}

CommandOutcome fs_read_text_file(PluginCall& call, ArgReader& args) {
  fs::path path;
  if (auto answer = read_scoped_path(call, args, path)) return std::move(*answer);
  return fs_work(call, [path] {
    auto bytes = read_whole_file(path);
    if (!bytes) return CommandOutcome::failure(bytes.error());
    return text_reply(*bytes);
  });
}

CommandOutcome fs_read_text_file_lines(PluginCall& call, ArgReader& args) {
  fs::path path;
  if (auto answer = read_scoped_path(call, args, path)) return std::move(*answer);
  auto lines = RegularFileLines::open(path.string(), kMaxAppFileBytes);
  if (!lines) return CommandOutcome::failure(lines.error());
  auto resource = std::make_shared<PluginResource>();
  resource->lines.emplace(std::move(lines).value());
  return CommandOutcome::success(Json(call.state.add_resource(std::move(resource))));
}

CommandOutcome fs_read_text_file_lines_next(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  const auto resource = call.state.resource(rid);
  if (!resource || !resource->lines)
    return CommandOutcome::failure("no file is being read under id " + std::to_string(rid));
  std::lock_guard lock(resource->mutex);
  auto next = resource->lines->next();
  if (!next) return CommandOutcome::failure(next.error());
  if (!*next) {
    // At the end the reader is released: null says there are no more lines.
    call.state.remove_resource(rid);
    return CommandOutcome::null();
  }
  std::string& line = **next;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return text_reply(line);
}

}  // namespace

void add_fs_routes(PluginRoutes& routes) {
  routes.insert({
      {"fs|exists", {fs_exists}},
      {"fs|mkdir", {fs_mkdir}},
      {"fs|read_dir", {fs_read_dir}},
      {"fs|read_file", {fs_read_file}},
      {"fs|read_text_file", {fs_read_text_file}},
      {"fs|read_text_file_lines", {fs_read_text_file_lines}},
      {"fs|read_text_file_lines_next", {fs_read_text_file_lines_next}},
  });
}

}  // namespace brindlex::plugin_modules
