#include "gtk/web_context.h"

#include <array>
#include <system_error>

#include <cstdio>

#include "base/file_system.h"
#include "gtk/shell_impl.h"
#include "platform/app_paths.h"
#include "platform/process_services.h"
#include "shell/page_protocol.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

// What WebKitGTK writes below its data and cache folders. Anything else in an earlier folder
// is not WebKit's and is left alone.
constexpr std::array<std::string_view, 14> kWebKitEntries = {
    "localstorage",
    "databases",
    "storage",
    "mediakeys",
    "hsts-storage.sqlite",
    "cookies.sqlite",
    "serviceworkers",
    "deviceidhashsalts",
    "itp",
    "WebKitCache",
    "CacheStorage",
    "applications",
    "offlineapplicationcache",
    "resourceLoadStatistics",
};

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  for (auto i = inner.begin(); o != outer.end(); ++i, ++o)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// rename, or a copy and removal across file systems; a failed copy is undone.
std::error_code move_entry(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error != std::errc::cross_device_link) return error;
  error.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return error;
  }
  fs::remove_all(from, error);
  return {};  // the data is in its new place; a leftover earlier copy is harmless
}

}  // namespace

std::optional<WebsiteDataFolders> website_data_folders_for(std::string_view identifier) {
  std::optional<AppFolders> folders = app_folders_for(identifier);
  if (!folders) return std::nullopt;
  return WebsiteDataFolders{folders->data / "webkit", folders->cache / "webkit"};
}

Status make_app_folders_private(std::string_view identifier) {
  const AppFolders folders = app_folders_for(identifier);
  std::string failures;
  for (const fs::path& folder :
       {folders.config, folders.data, folders.local_data, folders.cache,
        folders.log.empty() ? fs::path() : folders.log.parent_path(), folders.log,
        folders.data.empty() ? fs::path() : folders.data / "webkit",
        folders.cache.empty() ? fs::path() : folders.cache / "webkit"}) {
    if (folder.empty()) continue;
    if (Status made = make_private_dir(folder.string()); !made)
      failures += (failures.empty() ? "" : "; ") + folder.string() + ": " + made.error();
  }
  if (!failures.empty()) return fail("cannot make private: " + failures);
  return Status::success();
}

Status adopt_earlier_website_data(const fs::path& from, const fs::path& to) {
  std::error_code error;
  const fs::path source = fs::weakly_canonical(from, error);
  if (error || !fs::is_directory(source, error)) return Status::success();
  const fs::path target = fs::weakly_canonical(to, error);
  if (error) return fail("cannot resolve " + to.string() + ": " + error.message());
  if (is_within(target, source)) return Status::success();

  std::string first_failure;
  bool created = false;
  for (std::string_view name : kWebKitEntries) {
    const fs::path old_entry = source / name;
    if (!fs::exists(fs::symlink_status(old_entry, error))) continue;
    const fs::path new_entry = target / name;
    if (fs::exists(fs::symlink_status(new_entry, error))) continue;  // never overwritten
    if (!created) {
      fs::create_directories(target, error);
      if (error) return fail("cannot create " + target.string() + ": " + error.message());
      created = true;
    }
    if (std::error_code moved = move_entry(old_entry, new_entry); moved && first_failure.empty())
      first_failure = "cannot move " + old_entry.string() + " to " + new_entry.string() + ": " +
                      moved.message();
  }
  // Only an empty folder goes: anything left in it is kept.
  fs::remove(source, error);
  if (!first_failure.empty()) return fail(first_failure);
  return Status::success();
}

// The name the program went by before it took the application id: what GLib was told, or
// the executable's file name.
std::string program_name_before_identity() {
  if (const char* name = g_get_prgname(); name && *name) return name;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.filename().string();
}

namespace {

// The web context over the application's own website data and cache folders, with what WebKit
// kept in its default folders (named after the program) moved over first. Without a home
// folder WebKit keeps its own defaults.
WebKitWebContext* new_web_context(const std::string& id, const std::string& earlier_name) {
  const std::optional<WebsiteDataFolders> folders = website_data_folders_for(id);
  if (!folders) return webkit_web_context_new();
  if (Status made = make_app_folders_private(id); !made)
    std::fprintf(stderr, "%s\n", made.error().c_str());
  if (!earlier_name.empty() && earlier_name != "." && earlier_name != ".." &&
      earlier_name.find('/') == std::string::npos) {
    for (const auto& [base, target] : {std::pair{g_get_user_data_dir(), folders->data},
                                       std::pair{g_get_user_cache_dir(), folders->cache}}) {
      const std::filesystem::path earlier = std::filesystem::path(base) / earlier_name;
      if (Status moved = adopt_earlier_website_data(earlier, target); !moved)
        std::fprintf(stderr, "website data left in %s: %s\n", earlier.c_str(),
                     moved.error().c_str());
    }
  }
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", folders->data.c_str(),
                                      "base-cache-directory", folders->cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Cookies are kept with the rest of the website data rather than only for the session.
  const std::string cookies = (folders->data / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

// The programs that WebKit's sandbox runs, at the paths WebKit was built with.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Whether bubblewrap can make the namespaces WebKit puts a web process in. WebKit ends the whole
// program when it cannot start bubblewrap, and a web process that bubblewrap cannot set up dies
// at once (and again on each reload), so this is found out before the first web process.
// Empty when it can; else why not.
std::string sandbox_unavailable() {
  // WebKit lays the sandbox out over the home folder, and ends the program when that is no
  // absolute path (HOME set to nothing, or to a relative one).
  const char* home = g_get_home_dir();
  if (!home || !g_path_is_absolute(home)) return "HOME is not an absolute path";
  if (access(kBubblewrap, X_OK) != 0) return std::string(kBubblewrap) + " is not installed";
  if (access(kDbusProxy, X_OK) != 0) return std::string(kDbusProxy) + " is not installed";
  const char* argv[] = {
      kBubblewrap,     "--ro-bind",         "/",    "/",    "--dev", "/dev", "--proc", "/proc",
      "--unshare-all", "--die-with-parent", "true", nullptr};
  gint status = 0;
  GError* error = nullptr;
  gchar* output = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
                                    nullptr, nullptr, nullptr, &output, &status, &error);
  std::string why;
  if (!ran) {
    why = error->message;
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    why = output ? std::string(output) : std::string();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    if (why.empty()) why = "bubblewrap failed";
    why = "bubblewrap cannot make its namespaces (" + why + ")";
  }
  g_free(output);
  return why;
}

// Web processes run in WebKit's sandbox (bubblewrap's namespaces and a seccomp filter), with the
// web extension's folder visible to them, read-only. Where bubblewrap cannot run, one line
// says so and pages run without it.
void enable_sandbox(WebKitWebContext* context, const std::string& extension_folder) {
  if (const std::string why = sandbox_unavailable(); !why.empty()) {
    std::fprintf(stderr, "brindlex: web pages run without WebKit's sandbox: %s\n", why.c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (!extension_folder.empty())
    webkit_web_context_add_path_to_sandbox(context, extension_folder.c_str(), TRUE);
  // WebKit gives the sandbox the compositor's socket only as a name in XDG_RUNTIME_DIR. A
  // WAYLAND_DISPLAY that is a path of its own (as Wayland allows) would leave the web processes
  // without a display, so that socket is added as it is.
  const char* wayland_display = g_getenv("WAYLAND_DISPLAY");
  if (wayland_display && g_path_is_absolute(wayland_display) &&
      g_file_test(wayland_display, G_FILE_TEST_EXISTS))
    webkit_web_context_add_path_to_sandbox(context, wayland_display, FALSE);
}

}  // namespace

namespace gtk {

WebKitWebContext* new_shell_web_context(GtkWebViewShell::Impl& shell,
                                        const std::string& earlier_name) {
  WebKitWebContext* context = new_web_context(shell.setup.application_id, earlier_name);
  // Before the first web view starts a web process: the extension that takes the pages'
  // events from shared memory, where there is one.
  shell.web_extension_folder = web_extension_folder();
  if (shell.web_extension_folder.empty()) {
    std::fprintf(stderr,
                 "brindlex: no web extension beside the program; pages get their "
                 "events as scripts\n");
  } else {
    // The extension is told the page scheme, to know the application's documents by.
    g_signal_connect(context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                       const auto* shell = static_cast<const GtkWebViewShell::Impl*>(data);
                       webkit_web_context_set_web_extensions_directory(
                           context, shell->web_extension_folder.c_str());
                       webkit_web_context_set_web_extensions_initialization_user_data(
                           context, g_variant_new(page_protocol::kExtensionDataFormat,
                                                  shell->setup.page_scheme.c_str()));
                     }),
                     &shell);
  }
  enable_sandbox(context, shell.web_extension_folder);
  register_page_scheme(context, &shell);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  return context;
}

}  // namespace gtk
}  // namespace brindlex
