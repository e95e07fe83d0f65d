#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/window_settings.h"
#include "base/json.h"

namespace brindlex {

struct AssetTable;

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageInfo {
  std::string name;  // the product name
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The compiled configuration: built once at start-up, read-only afterwards.
struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;  // the windows created at start ("main")
  std::string content_security_policy;  // the directives joined by "; "
  Json plugins;                         // plugin settings by plugin name ("updater")
  // The rest (build, packaging, application-wide settings) lives beside these.
};

// What the shell keeps beside the configuration.
struct GeneratedContext {
  AppConfiguration config;
  PackageInfo package;
  const AssetTable* assets = nullptr;
  std::vector<unsigned char> default_window_icon_rgba;  // 32 x 32, rows from the top
};

// Assembles the compiled configuration; performs no input or output.
GeneratedContext build_generated_context(const AssetTable& assets);

}  // namespace brindlex
