#include "plugins/plugin_module.h"

#include <sys/stat.h>

#include <cctype>
#include <set>
#include <vector>

#include "base/os_error.h"
#include "base/runtime.h"
#include "workspace/fs_bridge.h"

namespace brindlex::plugin_modules {
namespace {

std::string file_url(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Opens each address in turn and answers null, or the first opener's error text. The
// opener's outcome takes seconds at worst, so it is waited for on the blocking pool.
CommandOutcome open_on_blocking_pool(PluginCall& call, std::vector<std::string> urls) {
  reply_from_blocking_pool(Runtime::shared(), std::move(call.reply),
                           [app = call.app, urls = std::move(urls)] {
                             for (const std::string& url : urls)
                               if (Status opened = app->open_url(url); !opened)
                                 return CommandOutcome::failure(opened.error());
                             return CommandOutcome::null();
                           });
  return CommandOutcome::deferred();
}

CommandOutcome opener_open_url(PluginCall& call, ArgReader& args) {
  const auto url = args.required<std::string>("url");
  const auto with = args.optional<std::string>("with");
  if (args.failed()) return args.outcome();
  const auto scope = call.state.capability.global_scopes.find("opener");
  if (scope == call.state.capability.global_scopes.end() ||
      !opener_scope_allows(scope->second, url))
    return CommandOutcome::failure("Not allowed to open url " + url);
  // Naming the program would let the page start any program on the machine.
  if (with) return CommandOutcome::failure("opening with a named program is not supported");
  return open_on_blocking_pool(call, {url});
}

CommandOutcome opener_reveal_item_in_dir(PluginCall& call, ArgReader& args) {
  const auto path = args.optional<std::string>("path");
  const auto paths = args.optional<Json>("paths");
  if (args.failed()) return args.outcome();
  std::vector<std::string> items;
  if (path) items.push_back(*path);
  if (paths) {
    if (!paths->is_array()) return CommandOutcome::failure("paths is not a list");
    for (const Json& item : *paths) {
      if (!item.is_string())
        return CommandOutcome::failure("paths holds a value that is not a text");
      items.push_back(item.get<std::string>());
    }
  }
  if (items.empty()) return CommandOutcome::failure("no path to reveal");
  // Linux file managers have no common "select this item": we open its folder.
  std::set<fs::path> folders;
  for (const std::string& item : items) {
    if (item.find('\0') != std::string::npos) return CommandOutcome::failure(kNulInPathText);
    const fs::path p(item);
    if (!p.is_absolute()) return CommandOutcome::failure("path must be absolute: " + item);
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0) return CommandOutcome::failure(last_os_error_text());
    folders.insert(p.lexically_normal().parent_path());
  }
  std::vector<std::string> urls;
  for (const fs::path& folder : folders) urls.push_back(file_url(folder));
  return open_on_blocking_pool(call, std::move(urls));
}

// Whether text matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ as an ECMAScript search
// would, in one look at its first bytes: a regular-expression engine backtracks through
// \w+ and .+ recursively, once per character, and a long address ends the process.
bool shell_open_allowed(std::string_view text) {
  std::size_t start = 0;
  for (std::string_view prefix : {"mailto:", "tel:", "https://", "http://"}) {
    if (text.starts_with(prefix)) {
      start = prefix.size();
      break;
    }
  }
  if (start == 0 || text.size() < start + 2) return false;
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // \w+ takes at least one character; .+ then needs one more that is not a line end, which a
  // second word character always is.
  return word(text[start]) && text[start + 1] != '\n' && text[start + 1] != '\r';
}

CommandOutcome shell_open(PluginCall& call, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  const auto with = args.optional<std::string>("with");
  if (args.failed()) return args.outcome();
  if (!shell_open_allowed(path))
    return CommandOutcome::failure(
        "Not allowed to open " + path +
        ": it does not match ^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
  if (with) return CommandOutcome::failure("opening with a named program is not supported");
  return open_on_blocking_pool(call, {path});
}

}  // namespace

void add_opener_routes(PluginRoutes& routes) {
  routes.insert({
      {"opener|open_url", {opener_open_url}},
      {"opener|reveal_item_in_dir", {opener_reveal_item_in_dir}},
      {"shell|open", {shell_open}},
  });
}

}  // namespace brindlex::plugin_modules
