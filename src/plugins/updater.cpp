#include "plugins/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "base/io.h"
#include "base/os_error.h"
#include "base/semantic_version.h"
#include "brindlex_settings.h"
#include "platform/process_services.h"
#include "plugins/update_signature.h"

namespace brindlex {
namespace {

// An update larger than this is refused rather than held in memory.
constexpr std::uint64_t kMaxUpdateBytes = 1ull << 30;
constexpr std::uint64_t kMaxManifestBytes = 4ull << 20;

bool all_digits(const std::string& text) {
  return text.find_first_not_of("0123456789") == std::string::npos;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A release sorts after every pre-release of the same version.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string machine_target() {
  utsname name{};
  std::string machine = uname(&name) == 0 ? name.machine : "x86_64";
  if (machine.starts_with("arm") && machine != "arm64") machine = "armv7";
  if (machine == "arm64") machine = "aarch64";
  if (machine == "i386" || machine == "i586") machine = "i686";
  return "linux-" + machine;
}

Result<std::string> text_member(const Json& object, const char* key, const char* where) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null())
    return fail(std::string("the update manifest has no \"") + key + "\"" + where);
  if (!found->is_string())
    return fail(std::string("the update manifest's \"") + key + "\"" + where + " is not a text");
  return found->get<std::string>();
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The version a release's signature names: its trusted comment is the package's name, a
// blank and the version ("brindlex-desktop 1.2.0"), as the release is signed with
// `minisign -t`; anything after a further blank is left to the release.
Result<std::string> signed_release_version(std::string_view comment) {
  const std::string prefix = std::string(settings::kPackageName) + " ";
  if (comment.starts_with(prefix)) {
    std::string_view version = comment.substr(prefix.size());
    version = version.substr(0, version.find_first_of(" \t"));
    if (read_semantic_version(version, VersionRule::Lenient)) return std::string(version);
  }
  return fail("the update's signature names no version of " + std::string(settings::kPackageName) +
              " (its trusted comment is \"" + std::string(comment) + "\"); nothing was installed");
}

Result<AvailableUpdate> parse_manifest(const std::string& text, const std::string& target) {
  Json manifest;
  const JsonParse parsed = parse_json_bounded(text, manifest);
  if (parsed == JsonParse::TooDeep)
    return fail("malformed update manifest: " + json_too_deep_text());
  if (parsed != JsonParse::Ok || !manifest.is_object())
    return fail("malformed update manifest: not a JSON object");
  auto version = text_member(manifest, "version", "");
  if (!version) return fail("malformed update manifest: " + version.error());
  if (!read_semantic_version(*version, VersionRule::Lenient))
    return fail("malformed update manifest: \"" + *version + "\" is not a semantic version");

  AvailableUpdate update;
  update.version = *version;
  update.body = optional_text(manifest, "notes");
  update.date = optional_text(manifest, "pub_date");
  update.target = target;

  // Either one entry per platform, or one address and signature for every platform.
  const Json* entry = &manifest;
  std::string where;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object())
      return fail("malformed update manifest: \"platforms\" is not an object");
    const auto found = platforms->find(target);
    if (found == platforms->end()) return fail("the update manifest has no update for " + target);
    if (!found->is_object())
      return fail("malformed update manifest: the entry for " + target + " is not an object");
    entry = &*found;
    where = " for " + target;
  }
  auto url = text_member(*entry, "url", where.c_str());
  if (!url) return fail("malformed update manifest: " + url.error());
  if (!url->starts_with("https://") && !url->starts_with("http://"))
    return fail("malformed update manifest: the address " + *url + " is not http or https");
  const auto signature = entry->find("signature");
  if (signature == entry->end() || signature->is_null() ||
      (signature->is_string() && signature->get_ref<const std::string&>().empty()))
    return fail("the update manifest gives no signature" + where);
  if (!signature->is_string())
    return fail("malformed update manifest: the signature" + where + " is not a text");
  update.url = *url;
  update.signature = signature->get<std::string>();
  update.raw = std::move(manifest);
  return update;
}

#ifndef BRINDLEX_UPDATER
#define BRINDLEX_UPDATER 1
#endif
// Off in builds for distributions, whose packages bring the updates.
constexpr bool kUpdaterBuilt = BRINDLEX_UPDATER != 0;
constexpr const char* kNotBuilt = "this build is updated through the system's packages";

// The machine this program runs on, as ELF names it; 0 where that is not known here.
constexpr std::uint16_t kOwnMachine =
#if defined(__x86_64__)
    62;  // EM_X86_64
#elif defined(__aarch64__)
    183;  // EM_AARCH64
#elif defined(__i386__)
    3;  // EM_386
#elif defined(__arm__)
    40;  // EM_ARM
#elif defined(__riscv)
    243;  // EM_RISCV
#else
    0;
#endif

// On Linux an update is the one file that is the whole application: an ELF program for this
// machine (an AppImage is one too). Anything else, such as a signed archive, would be written
// over the program and leave it unable to start.
Status check_program_payload(const std::string& bytes) {
  constexpr const char* kRefused =
      "the update is not a program for this system (an ELF executable or AppImage); "
      "nothing was installed";
  if (bytes.size() < 20 || bytes.compare(0, 4,
                                         "\x7f"
                                         "ELF") != 0)
    return fail(kRefused);
  const bool little = bytes[5] == 1, big = bytes[5] == 2;
  if (bytes[4] != (sizeof(void*) == 8 ? 2 : 1) || (!little && !big)) return fail(kRefused);
  auto half = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<std::uint16_t>(little ? a | (b << 8) : (a << 8) | b);
  };
  const std::uint16_t type = half(16), machine = half(18);
  if (type != 2 && type != 3) return fail(kRefused);  // ET_EXEC, or ET_DYN for PIE programs
  if (kOwnMachine != 0 && machine != kOwnMachine) return fail(kRefused);
  return Status::success();
}

// A file that the system's packages put in place (below /usr, but for /usr/local) or that the
// user may not replace is not the updater's to change.
bool user_may_replace(const std::filesystem::path& file) {
  if (!file.is_absolute() || !file.has_filename()) return false;
  std::vector<std::string> parts;
  for (const auto& part : file.relative_path()) parts.push_back(part.string());
  const std::string top = parts.empty() ? std::string() : parts[0];
  const std::string next = parts.size() > 1 ? parts[1] : std::string();
  if ((top == "usr" && next != "local") || top == "bin" || top == "sbin" || top == "lib" ||
      top == "lib64")
    return false;
  if (::access(file.parent_path().c_str(), W_OK) != 0) return false;
  return ::access(file.c_str(), F_OK) != 0 || ::access(file.c_str(), W_OK) == 0;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  // Feeds publish versions as the lenient rule reads them ("v1.2.3", loose pre-releases).
  const auto pa = read_semantic_version(a, VersionRule::Lenient);
  const auto pb = read_semantic_version(b, VersionRule::Lenient);
  if (!pa || !pb) return std::nullopt;
  const SemanticVersion &va = pa->version, &vb = pb->version;
  if (va.major != vb.major) return va.major < vb.major ? -1 : 1;
  if (va.minor != vb.minor) return va.minor < vb.minor ? -1 : 1;
  if (va.patch != vb.patch) return va.patch < vb.patch ? -1 : 1;
  return compare_pre(pa->pre_release, pb->pre_release);
}

Result<UpdaterSettings> updater_settings_from(const Json& plugin_settings) {
  if (!plugin_settings.is_object()) return fail("the updater has no settings");
  UpdaterSettings settings;
  const auto endpoints = plugin_settings.find("endpoints");
  if (endpoints == plugin_settings.end() || !endpoints->is_array())
    return fail("the updater settings have no \"endpoints\" list");
  for (const Json& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("an updater endpoint is not a text");
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  const auto pubkey = plugin_settings.find("pubkey");
  if (pubkey == plugin_settings.end() || !pubkey->is_string())
    return fail("the updater settings have no \"pubkey\"");
  settings.pubkey = pubkey->get<std::string>();
  return settings;
}

Updater::Updater(UpdaterSettings settings, std::shared_ptr<UpdateHttp> http)
    : settings_(std::move(settings)), http_(std::move(http)) {
  if (settings_.target.empty()) settings_.target = machine_target();
}

Result<std::optional<AvailableUpdate>> Updater::check(const UpdateCheckOptions& options) const {
  // Nothing this updater could install is an update for this copy.
  if (!kUpdaterBuilt || !user_may_replace(install_target()))
    return std::optional<AvailableUpdate>{};
  if (settings_.endpoints.empty()) return fail("the updater has no endpoint");
  const std::string target = options.target.value_or(settings_.target);
  std::string errors;
  for (const std::string& endpoint : settings_.endpoints) {
    UpdateHttpRequest request{endpoint, options.headers, options.timeout, kMaxManifestBytes};
    request.headers.emplace_back("Accept", "application/json");
    auto response = http_->get(request);
    if (!response) {
      errors += (errors.empty() ? "" : "; ") + response.error();
      continue;
    }
    if (response->status == 204) return std::optional<AvailableUpdate>{};
    if (response->status < 200 || response->status > 299) {
      errors += (errors.empty() ? "" : "; ") + endpoint + " answered HTTP status " +
                std::to_string(response->status);
      continue;
    }
    // A server that answers with a broken manifest is an error, not a reason to try the next.
    auto update = parse_manifest(response->body, target);
    if (!update) return fail(update.error());
    update->current_version = settings_.current_version;
    update->allow_downgrades = options.allow_downgrades;
    const auto order = compare_versions(update->version, settings_.current_version);
    if (!order)
      return fail("the running version " + settings_.current_version +
                  " is not a semantic version");
    const bool wanted = options.allow_downgrades ? *order != 0 : *order > 0;
    if (!wanted) return std::optional<AvailableUpdate>{};
    return std::optional<AvailableUpdate>{std::move(update).value()};
  }
  return fail("could not fetch the update manifest: " + errors);
}

Result<VerifiedUpdate> Updater::download(const AvailableUpdate& update,
                                         const UpdateCheckOptions& options) const {
  if (!kUpdaterBuilt) return fail(kNotBuilt);
  if (update.signature.empty()) return fail("the update has no signature");
  UpdateHttpRequest request{update.url, options.headers, options.timeout, kMaxUpdateBytes};
  request.headers.emplace_back("Accept", "application/octet-stream");
  auto response = http_->get(request);
  if (!response) return fail("could not download the update: " + response.error());
  if (response->status < 200 || response->status > 299)
    return fail("could not download the update: " + update.url + " answered HTTP status " +
                std::to_string(response->status));
  auto comment = verify_minisign(response->body, update.signature, settings_.pubkey);
  if (!comment) return fail("the update's signature does not verify: " + comment.error());

  // The manifest's version only chose what to fetch; anyone who can change the manifest could
  // pair an old signed release with a new number. What is installed is what was signed.
  auto signed_version = signed_release_version(*comment);
  if (!signed_version) return fail(signed_version.error());
  if (compare_versions(*signed_version, update.version) != 0)
    return fail("the update is signed as version " + *signed_version + ", not as " +
                update.version + " that the manifest offers; nothing was installed");
  const auto order = compare_versions(*signed_version, settings_.current_version);
  if (!order)
    return fail("the running version " + settings_.current_version + " is not a semantic version");
  const bool downgrades = update.allow_downgrades || options.allow_downgrades;
  if (downgrades ? *order == 0 : *order <= 0)
    return fail("the update is signed as version " + *signed_version + ", which is " +
                (*order == 0 ? "the running version" : "older than the running version") + " " +
                settings_.current_version + "; nothing was installed");
  return VerifiedUpdate(std::move(response->body));
}

std::filesystem::path Updater::install_target() const {
  return settings_.install_path.empty() ? application_file() : settings_.install_path;
}

Status Updater::install(const VerifiedUpdate& update) const {
  if (!kUpdaterBuilt) return fail(kNotBuilt);
  const std::filesystem::path target = install_target();
  if (target.empty()) return fail("cannot tell which file is the application");
  if (!user_may_replace(target))
    return fail("could not install the update to " + target.string() +
                ": the file belongs to the system's packages or may not be replaced");
  if (Status program = check_program_payload(update.bytes()); !program) return program;
  const std::filesystem::path folder = target.parent_path();
  std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return fail("could not install the update in " + folder.string() + ": " + last_os_error_text());
  auto give_up = [&](const std::string& text) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Status(fail("could not install the update to " + target.string() + ": " + text));
  };
  // The new file keeps the old one's permissions; a fresh install is an executable.
  mode_t mode = 0755;
  if (struct stat old{}; ::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;
  if (Status written = write_all(fd, update.bytes()); !written) return give_up(written.error());
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return give_up(last_os_error_text());
  if (::close(fd) != 0) {
    const std::string text = last_os_error_text();
    ::unlink(temp.c_str());
    return fail("could not install the update to " + target.string() + ": " + text);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string text = last_os_error_text();
    ::unlink(temp.c_str());
    return fail("could not install the update to " + target.string() + ": " + text);
  }
  // Make the new name durable; a failure here leaves a complete file either way.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Status::success();
}

}  // namespace brindlex
