#include "plugins/plugin_module.h"

#include "base/os_error.h"

namespace brindlex::plugin_modules {
namespace {

CommandOutcome path_basename(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  const auto ext = args.optional<std::string>("ext");
  if (args.failed()) return args.outcome();
  std::string name = fs::path(path).lexically_normal().filename().string();
  if (name.empty() && !path.empty()) name = fs::path(path).parent_path().filename().string();
  if (name.empty() || name == "." || name == "..")
    return CommandOutcome::failure("the path " + path + " has no base name");
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
    name.resize(name.size() - ext->size());
  return text_reply(name);
}

CommandOutcome path_dirname(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  fs::path p(path);
  if (p.has_filename() == false && p.has_parent_path()) p = p.parent_path();
  if (!p.has_parent_path() || p == p.root_path())
    return CommandOutcome::failure("the path " + path + " has no parent folder");
  return text_reply(p.parent_path().string());
}

CommandOutcome path_extname(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  const std::string ext = fs::path(path).extension().string();
  if (ext.size() < 2) return CommandOutcome::failure("the path " + path + " has no extension");
  return text_reply(ext.substr(1));
}

CommandOutcome path_is_absolute(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  return CommandOutcome::success(Json(fs::path(path).is_absolute()));
}

// Lexically normal, without the trailing "/" that a final ".." leaves.
std::string plain(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text.empty() ? "." : text;
}

Result<fs::path> joined(const Json& paths) {
  if (!paths.is_array()) return fail("paths is not a list");
  fs::path out;
  for (const Json& part : paths) {
    if (!part.is_string()) return fail("paths holds a value that is not a text");
    out /= part.get<std::string>();
  }
  return out;
}

CommandOutcome path_join(PluginCall&, ArgReader& args) {
  const auto paths = args.required<Json>("paths");
  if (args.failed()) return args.outcome();
  auto out = joined(paths);
  if (!out) return CommandOutcome::failure(out.error());
  return text_reply(plain(*out));
}

CommandOutcome path_normalize(PluginCall&, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  if (path.empty()) return text_reply(".");
  std::string normal = fs::path(path).lexically_normal().string();
  if (normal.size() > 1 && normal.ends_with('/') && !path.ends_with('/')) normal.pop_back();
  return text_reply(normal.empty() ? "." : normal);
}

CommandOutcome path_resolve(PluginCall&, ArgReader& args) {
  const auto paths = args.required<Json>("paths");
  if (args.failed()) return args.outcome();
  auto out = joined(paths);
  if (!out) return CommandOutcome::failure(out.error());
  std::error_code error;
  const fs::path absolute = fs::absolute(*out, error);
  if (error) return CommandOutcome::failure(os_error_text(error.value()));
  return text_reply(plain(absolute));
}

CommandOutcome path_resolve_directory(PluginCall& call, ArgReader& args) {
  const auto directory = args.required<std::uint64_t>("directory");
  const auto path = args.optional<std::string>("path");
  if (args.failed()) return args.outcome();
  auto folder = base_directory(directory, call.state.settings.folders);
  if (!folder) return CommandOutcome::failure(folder.error());
  return text_reply((path ? *folder / *path : *folder).string());
}

}  // namespace

void add_path_routes(PluginRoutes& routes) {
  routes.insert({
      {"path|basename", {path_basename}},
      {"path|dirname", {path_dirname}},
      {"path|extname", {path_extname}},
      {"path|is_absolute", {path_is_absolute}},
      {"path|join", {path_join}},
      {"path|normalize", {path_normalize}},
      {"path|resolve", {path_resolve}},
      {"path|resolve_directory", {path_resolve_directory}},
  });
}

}  // namespace brindlex::plugin_modules
