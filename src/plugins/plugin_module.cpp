#include "plugins/plugin_module.h"

#include <cstdlib>

#include "base/os_error.h"
#include "platform/app_paths.h"

namespace brindlex::plugin_modules {
namespace {

const char* expected_kind(Json::value_t type) {
  switch (type) {
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    default:
      return "a value";
  }
}

}  // namespace

CommandOutcome text_reply(std::string_view text) {
  return CommandOutcome::success_text(json_string_text(to_text_lossy(text)));
}

CommandOutcome answer_null(PluginCall&, ArgReader&) { return CommandOutcome::null(); }

const Json* typed_member(ArgReader& args, std::string_view key, const Json& object,
                         const char* name, Json::value_t type) {
  const auto found = object.find(name);
  if (found == object.end()) return nullptr;
  if (found->type() != type) {
    args.fail(key, invalid_type(*found, expected_kind(type)) + " for `" + name + "`");
    return nullptr;
  }
  return &*found;
}

Result<fs::path> base_directory(std::uint64_t directory, const AppFolders& folders) {
  auto env_dir = [](const char* variable, const char* fallback) -> Result<fs::path> {
    std::optional<fs::path> folder;
    if (fallback)
      folder = xdg_base_dir(variable, fallback);
    else if (const char* value = std::getenv(variable); value && value[0] == '/')
      folder = fs::path(value);
    if (!folder) return fail(std::string("the folder of ") + variable + " is not known");
    return *folder;
  };
  auto app_dir = [](const fs::path& folder) -> Result<fs::path> {
    if (folder.empty()) return fail("the application's folder is not known: no home folder");
    return folder;
  };
  switch (directory) {
    case 2:
      return env_dir("XDG_CACHE_HOME", ".cache");
    case 3:
      return env_dir("XDG_CONFIG_HOME", ".config");
    case 4:
    case 5:
      return env_dir("XDG_DATA_HOME", ".local/share");
    case 12: {
      const char* tmp = std::getenv("TMPDIR");
      return fs::path(tmp && tmp[0] == '/' ? tmp : "/tmp");
    }
    case 13:
      return app_dir(folders.config);
    case 14:
      return app_dir(folders.data);
    case 15:
      return app_dir(folders.local_data);
    case 16:
      return app_dir(folders.cache);
    case 17:
      return app_dir(folders.log);
    case 21: {
      const auto home = home_dir();
      if (!home) return fail("the folder of HOME is not known");
      return *home;
    }
    case 22:
      return env_dir("XDG_RUNTIME_DIR", nullptr);
    default:
      return fail("the base folder " + std::to_string(directory) + " is not known here");
  }
}

Result<fs::path> call_path(const std::string& path, const std::optional<Json>& options,
                           const AppFolders& folders) {
  if (path.find('\0') != std::string::npos) return fail(kNulInPathText);
  std::optional<std::uint64_t> base;
  if (options && options->is_object()) {
    const auto found = options->find("baseDir");
    if (found != options->end() && !found->is_null()) {
      if (!found->is_number_unsigned()) return fail("options.baseDir is not a folder number");
      base = found->get<std::uint64_t>();
    }
  }
  std::string given = path;
  if (given.starts_with("file://")) given.erase(0, 7);
  if (!base) {
    if (!fs::path(given).is_absolute()) return fail("path must be absolute: " + path);
    return fs::path(given);
  }
  auto folder = base_directory(*base, folders);
  if (!folder) return fail(folder.error());
  return *folder / given;
}

}  // namespace brindlex::plugin_modules
