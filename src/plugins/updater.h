#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/update_http.h"

namespace brindlex {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // update manifest addresses, tried in order
  std::string pubkey;                  // minisign public key (Base64 of the key file)
  std::string current_version;         // the running program's version, "1.1.12"
  std::string target;                  // manifest platform key; empty: "linux-{machine}"
  // The file that an update replaces; empty: the application's file as settled at start-up
  // (the AppImage, or the running executable).
  std::filesystem::path install_path;
};

// Reads "endpoints" and "pubkey" from the updater's member of the plugin settings.
Result<UpdaterSettings> updater_settings_from(const Json& plugin_settings);

struct UpdateCheckOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> target;  // in place of the configured one
  bool allow_downgrades = false;
};

// What a manifest offers for this platform.
struct AvailableUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string target;
  std::string url;
  std::string signature;
  bool allow_downgrades = false;  // as the check that offered it was asked
  Json raw;                       // the whole manifest
};

// Update bytes whose signature has verified against the configured key. Only the updater
// makes them, so nothing unverified can reach install().
class VerifiedUpdate {
 public:
  const std::string& bytes() const { return bytes_; }

 private:
  friend class Updater;
  explicit VerifiedUpdate(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// The updater's work, without the page: read the manifest, fetch and verify, install.
// Every call blocks its thread; calls may run on several threads at once.
class Updater {
 public:
  Updater(UpdaterSettings settings, std::shared_ptr<UpdateHttp> http);

  // The update that the first answering endpoint offers, nothing when it offers no newer
  // version (any other version with allow_downgrades), or an error text (no endpoint, the
  // server failed, a malformed manifest, no entry or no signature for this platform).
  // Nothing, without asking, when the install file is not the user's to replace (a system
  // package's program, or a folder the user may not write) or the build has no updater.
  Result<std::optional<AvailableUpdate>> check(const UpdateCheckOptions& options) const;

  // Fetches the update and checks its signature; an error for a failed or short transfer
  // and for a signature that is missing or does not verify. The manifest is not signed, so
  // the version that decides is the one the signature's trusted comment names
  // ("brindlex-desktop 1.2.0"): an error too when it names none, when it is not the version
  // the manifest offered, or when it is not newer than the running one (not the running one
  // itself where the check or this call allows downgrades).
  Result<VerifiedUpdate> download(const AvailableUpdate& update,
                                  const UpdateCheckOptions& options) const;

  // Replaces the install file with the update: written beside it under a temporary name,
  // flushed, given the old file's permissions and renamed over it, so that the file is
  // either the old one or the whole new one. An update that is not an ELF program for this
  // machine (an executable or AppImage) is refused. An error text when any step fails;
  // nothing is left behind then.
  Status install(const VerifiedUpdate& update) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  std::filesystem::path install_target() const;

  UpdaterSettings settings_;
  std::shared_ptr<UpdateHttp> http_;
};

// Semantic-version order of two version texts ("v" prefix allowed): negative, zero or
// positive; nothing when either does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace brindlex
