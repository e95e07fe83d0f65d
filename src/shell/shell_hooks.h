#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/semantic_version.h"
#include "shell/menu_model.h"

namespace brindlex {

class AppHandle;

// Media-capture permission requests as they cross between the web view and the policy.
enum class MediaPermissionKind : std::uint8_t { Microphone = 0, Camera = 1, Other = 15 };
enum class MediaPermissionDecision : std::uint8_t { Allow = 0, Deny = 1, Default = 2 };
using MediaPermissionPolicy = std::function<MediaPermissionDecision(MediaPermissionKind)>;

// Life-cycle events of the event loop.
enum class RunEventKind {
  Ready,            // once, after the configured windows exist and the set-up hook ran
  ExitRequested,    // the application was asked to exit (not held back)
  Exit,             // the loop is ending; the process exits next
  WindowDestroyed,  // window_label names the window
  Reopen,           // the application was activated again (a second launch)
  Other,
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
  std::string window_label;          // WindowDestroyed
  bool has_visible_windows = false;  // Reopen
};

// Called on the event-loop thread.
using RunEventHandler = std::function<void(AppHandle& app, const RunEvent& event)>;
using MenuEventHandler = std::function<void(AppHandle& app, std::string_view item_id)>;
// Runs once at the ready event, after the main window exists, before any page call.
using SetupHook = std::function<Status(AppHandle& app)>;

// What the About item and the updater show of the package.
struct PackageInfo {
  std::string name;  // the product name
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
  std::string website;
  std::string copyright;  // the holder and years, without "Copyright"
};

// The application's menu bar (a Menu node whose items are its submenus), given the package
// information that the About item shows.
using MenuBuilder = std::function<Result<MenuNode>(AppHandle& app, const PackageInfo& package)>;

}  // namespace brindlex
