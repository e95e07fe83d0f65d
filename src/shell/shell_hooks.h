#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/semantic_version.h"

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

// The menu bar as data; the shell renders it with the platform's widgets.
enum class MenuRole {
  Custom,  // an item of ours: id, text, accelerator
  Separator,
  About,
  Services,
  Hide,
  HideOthers,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullScreen,
  Minimize,
  Zoom,
};

struct MenuItemSpec {
  MenuRole role = MenuRole::Custom;
  std::string id;           // Custom: the id that menu events carry
  std::string text;         // Custom: the label
  std::string accelerator;  // Custom: e.g. "CmdOrCtrl+Alt+N"
  bool enabled = true;
};

struct SubmenuSpec {
  std::string title;
  std::vector<MenuItemSpec> items;
  bool enabled = true;
  bool window_menu = false;  // the application's window menu
  bool help_menu = false;    // the application's help menu
};

struct MenuBarSpec {
  std::vector<SubmenuSpec> submenus;
  // What the About item shows.
  std::string about_name;
  std::string about_version;
  std::string about_description;
  std::string about_website;
  std::string about_copyright;  // the holder and years, without "Copyright"
  std::string about_authors;
};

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

// Given the package information that the About item shows.
using MenuBuilder = std::function<Result<MenuBarSpec>(AppHandle& app, const PackageInfo& package)>;

}  // namespace brindlex
