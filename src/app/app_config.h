#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/semantic_version.h"
#include "plugins/updater.h"
#include "shell/shell_hooks.h"
#include "shell/window_settings.h"

namespace brindlex {

struct AssetTable;

// A URL taken apart (scheme and host in lower case, the path as given, "/" at least).
struct ParsedUrl {
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
};

struct SecuritySettings {
  std::string page_scheme;  // "brindlex": pages live at brindlex://localhost/
  std::optional<std::string> dev_content_security_policy;  // none
  bool freeze_prototype = false;                           // no freezing script is added to pages
  bool add_page_nonces_and_hashes = true;  // the served policy gains nonces and script hashes
  bool asset_protocol_enabled = false;     // no local-file scheme, its path scope empty
  std::vector<std::string> asset_protocol_scope;
  bool page_isolation = false;            // pages talk to the shell directly
  std::vector<std::string> capabilities;  // none: the permission set is compiled apart
  bool extra_page_headers = false;        // none
};

struct ApplicationSettings {
  bool with_global_page_api = true;  // the page API scripts are added to every page
  bool macos_private_api = false;
  bool tray_icon = false;
};

struct BuildSettings {
  ParsedUrl dev_url;         // the front-end's development server; never contacted
  std::string frontend_dir;  // the folder packed into the asset table, from the source folder
};

struct DiskImageSettings {
  std::uint32_t window_width = 660;
  std::uint32_t window_height = 400;
  LogicalPoint app_position{180, 170};
  LogicalPoint applications_folder_position{480, 170};
  std::optional<std::string> background;
  std::optional<LogicalPoint> window_position;
};

struct PackagingSettings {
  std::vector<std::string> icon_files;  // in order, relative to the source folder
  std::string minimum_macos_version = "10.13";
  bool hardened_runtime = true;
  DiskImageSettings disk_image;
  std::string rpm_release = "1";
  std::uint32_t rpm_epoch = 0;
  std::string minimum_ios_version = "15.0";
  std::uint32_t android_min_sdk = 24;
};

// The compiled configuration: built once at start-up, read-only afterwards.
struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;  // the windows created at start ("main")
  std::string content_security_policy;  // the directives joined by "; "
  UpdaterSettings updater;              // its endpoints, key and the version above
  SecuritySettings security;
  ApplicationSettings app;
  BuildSettings build;
  PackagingSettings packaging;
};

// What the shell keeps beside the configuration.
struct GeneratedContext {
  AppConfiguration config;
  PackageInfo package;
  const AssetTable* assets = nullptr;
  std::vector<unsigned char> default_window_icon_rgba;  // 32 x 32, rows from the top
};

// Assembles the compiled configuration; performs no input or output. The compiled values
// always convert: a failure here is a broken build and stops the process.
GeneratedContext build_generated_context(const AssetTable& assets);

}  // namespace brindlex
