#include "workspace/fs_bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/base64.h"
#include "base/environment.h"
#include "base/file_read.h"
#include "base/file_system.h"
#include "base/io.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace brindlex {
namespace {

bool is_base64_encoding(const std::optional<std::string>& encoding) {
  return encoding && ascii_lower_equals(*encoding, "base64");
}

Status write_whole_file(const std::string& path, std::string_view bytes) {
  if (has_nul(path)) return fail(kNulInPathText);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(last_os_error_text());
  return write_all(fd.get(), bytes);
}

// Removes everything inside the folder open as dir_fd, depth first, never following links.
Status remove_tree_contents(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    const int error = errno;
    ::close(dir_fd);
    return fail(os_error_text(error));
  }
  Status status;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) status = fail(last_os_error_text());
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        status = fail(last_os_error_text());
        break;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      const int child =
          ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        status = fail(last_os_error_text());
        break;
      }
      status = remove_tree_contents(child);
      if (!status) break;
      if (::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0) {
        status = fail(last_os_error_text());
        break;
      }
    } else if (::unlinkat(::dirfd(dir), name, 0) != 0) {
      status = fail(last_os_error_text());
      break;
    }
  }
  ::closedir(dir);
  return status;
}

Status remove_dir_all(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  if (Status status = remove_tree_contents(fd); !status) return status;
  if (::rmdir(path.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace

void reply_from_blocking_pool(Runtime& runtime, ReplyFn reply,
                              std::function<CommandOutcome()> work) {
  // Shared: the job answers with its outcome, or the refusal answers when no thread is had.
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  runtime.spawn_blocking(
      [shared_reply, work = std::move(work)] { (*shared_reply)(reply_of(work())); },
      [shared_reply](std::string error) {
        (*shared_reply)(CommandReply::failure(std::move(error)));
      });
}

namespace {

CommandOutcome on_blocking_pool(CommandContext& ctx, std::function<CommandOutcome()> work) {
  reply_from_blocking_pool(ctx.runtime, std::move(ctx.reply), std::move(work));
  return CommandOutcome::deferred();
}

}  // namespace

std::string normalize_bridge_path(std::string_view path) {
  // A path that names an entry exactly as sent is that entry: "draft " beside "draft" must
  // never reach the other file. lstat, so that a dangling link counts as there.
  if (!path.empty() && path.find('\0') == std::string_view::npos) {
    struct stat st {};
    const std::string given(path);
    if (::lstat(given.c_str(), &st) == 0) return given;
  }
  const std::string_view trimmed = trim_unicode(path);
  if (trimmed.empty()) return {};
  std::string slashed(trimmed);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const std::string lowered = to_lower_unicode(slashed);
  for (const std::string_view prefix :
       {std::string_view("//wsl.localhost/"), std::string_view("//wsl$/")}) {
    if (!lowered.starts_with(prefix)) continue;
    // Skip as many characters of the original as the prefix has.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < prefix.size() && pos < slashed.size(); ++i)
      next_code_point(slashed, pos);
    const std::string_view rest = std::string_view(slashed).substr(pos);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(rest.substr(slash));
  }
  return std::string(trimmed);
}

CommandOutcome fs_read_dir(CommandContext& ctx, ArgReader& args) {
  auto dir_path = args.required<std::string>("dirPath");
  if (args.failed()) return args.outcome();
  return on_blocking_pool(ctx, [dir_path = std::move(dir_path)]() -> CommandOutcome {
    const std::string path = normalize_bridge_path(dir_path);
    if (!path_exists(path)) return CommandOutcome::failure("Directory does not exist: " + dir_path);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return CommandOutcome::failure(last_os_error_text());
    const bool ends_with_slash = !path.empty() && path.back() == '/';
    std::string out = "[";
    bool first = true;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) break;  // the end, or an error that ends the listing here
      const char* raw = entry->d_name;
      if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          const int error = errno;
          ::closedir(dir);
          return CommandOutcome::failure(os_error_text(error));
        }
        is_dir = S_ISDIR(st.st_mode);
      }
      const std::string_view name_bytes(raw);
      std::string full = path;
      if (!ends_with_slash) full.push_back('/');
      full.append(name_bytes);
      if (!first) out.push_back(',');
      first = false;
      out += "{\"name\":";
      append_json_string(out, to_text_lossy(name_bytes));
      out += ",\"path\":";
      append_json_string(out, to_text_lossy(full));
      out += is_dir ? ",\"isDirectory\":true}" : ",\"isDirectory\":false}";
    }
    ::closedir(dir);
    out.push_back(']');
    return CommandOutcome::success_text(std::move(out));
  });
}

CommandOutcome fs_read_file(CommandContext& ctx, ArgReader& args) {
  auto file_path = args.required<std::string>("filePath");
  auto encoding = args.optional<std::string>("encoding");
  if (args.failed()) return args.outcome();
  return on_blocking_pool(
      ctx, [file_path = std::move(file_path), encoding = std::move(encoding)]() -> CommandOutcome {
        const std::string path = normalize_bridge_path(file_path);
        if (!path_exists(path)) return CommandOutcome::failure("File does not exist: " + file_path);
        auto data = read_regular_file(path, kMaxVaultFileBytes);
        if (!data) return CommandOutcome::failure(data.error());
        if (is_base64_encoding(encoding))
          return CommandOutcome::success_text(json_string_text(base64_encode(*data)));
        if (const auto error = find_utf8_error(*data))
          return CommandOutcome::failure(utf8_error_text(*error));
        return CommandOutcome::success_text(json_string_text(*data));
      });
}

CommandOutcome fs_write_file(CommandContext& ctx, ArgReader& args) {
  auto file_path = args.required<std::string>("filePath");
  auto content = args.required<std::string>("content");
  auto encoding = args.optional<std::string>("encoding");
  if (args.failed()) return args.outcome();
  return on_blocking_pool(ctx,
                          [file_path = std::move(file_path), content = std::move(content),
                           encoding = std::move(encoding)]() -> CommandOutcome {
                            const std::string path = normalize_bridge_path(file_path);
                            // Folders first: they stay even when the content then fails to decode.
                            if (const std::string parent = parent_of(path); !parent.empty()) {
                              if (Status status = create_dir_all(parent); !status)
                                return CommandOutcome::failure(status.error());
                            }
                            if (is_base64_encoding(encoding)) {
                              auto bytes = base64_decode_strict(trim_unicode(content));
                              if (!bytes) return CommandOutcome::failure(bytes.error());
                              if (Status status = write_whole_file(path, *bytes); !status)
                                return CommandOutcome::failure(status.error());
                            } else if (Status status = write_whole_file(path, content); !status) {
                              return CommandOutcome::failure(status.error());
                            }
                            return CommandOutcome::success_text("true");
                          });
}

CommandOutcome fs_create_dir(CommandContext& ctx, ArgReader& args) {
  auto dir_path = args.required<std::string>("dirPath");
  if (args.failed()) return args.outcome();
  return on_blocking_pool(ctx, [dir_path = std::move(dir_path)]() -> CommandOutcome {
    const std::string path = normalize_bridge_path(dir_path);
    if (Status status = create_dir_all(path); !status)
      return CommandOutcome::failure(status.error());
    return CommandOutcome::success_text("true");
  });
}

CommandOutcome fs_delete_item(CommandContext& ctx, ArgReader& args) {
  auto target_path = args.required<std::string>("targetPath");
  if (args.failed()) return args.outcome();
  return on_blocking_pool(ctx, [target_path = std::move(target_path)]() -> CommandOutcome {
    const std::string path = normalize_bridge_path(target_path);
    struct stat st {};
    if (has_nul(path) || ::stat(path.c_str(), &st) != 0)
      return CommandOutcome::success_text("false");
    if (S_ISDIR(st.st_mode)) {
      if (Status status = remove_dir_all(path); !status)
        return CommandOutcome::failure(status.error());
    } else if (::unlink(path.c_str()) != 0) {
      return CommandOutcome::failure(last_os_error_text());
    }
    return CommandOutcome::success_text("true");
  });
}

CommandOutcome fs_move_item(CommandContext& ctx, ArgReader& args) {
  auto src_path = args.required<std::string>("srcPath");
  auto dest_path = args.required<std::string>("destPath");
  if (args.failed()) return args.outcome();
  return on_blocking_pool(
      ctx, [src_path = std::move(src_path), dest_path = std::move(dest_path)]() -> CommandOutcome {
        const std::string src = normalize_bridge_path(src_path);
        const std::string dest = normalize_bridge_path(dest_path);
        if (!path_exists(src)) return CommandOutcome::success_text("false");
        if (const std::string parent = parent_of(dest); !parent.empty()) {
          if (Status status = create_dir_all(parent); !status)
            return CommandOutcome::failure(status.error());
        }
        if (has_nul(dest)) return CommandOutcome::failure(kNulInPathText);
        if (::rename(src.c_str(), dest.c_str()) != 0)
          return CommandOutcome::failure(last_os_error_text());
        return CommandOutcome::success_text("true");
      });
}

CommandOutcome fs_get_wsl_info(CommandContext&, ArgReader&) {
  const std::string home = process_environment_variable("HOME").value_or("/");
  OrderedJson info;
  info["available"] = false;
  info["distro"] = process_environment_variable("WSL_DISTRO_NAME").value_or("Linux");
  info["rootPath"] = "/";
  info["homePath"] = home;
  info["linuxHomePath"] = home;
  return CommandOutcome::success(info);
}

}  // namespace brindlex
