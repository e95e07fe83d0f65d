// The update check and download over a fake server: the input is the manifest as served,
// the update is fixed bytes, and the signature named in the manifest is checked against a key
// made for these seeds. Every path must end in an answer, never in a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "json_mutator.h"
#include "plugins/updater.h"

namespace {

using namespace brindlex;

constexpr const char* kManifestUrl = "https://updates.invalid/latest.json";
constexpr const char* kUpdateBytes = "brindlex update bytes";
// Base64 of a minisign public-key file whose key signed kUpdateBytes for the seeds.
constexpr const char* kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUNBQ0M3QTE2NTE4NkY5ClJXVDVobEVXZXN6S0JhRW"
    "sxVzB0NUNxK1pCRGFlZFFPMnhrNWpEMmlERXVsVEZ4d0djeEtVa3FMCg==";

class ServedManifest : public UpdateHttp {
 public:
  explicit ServedManifest(std::string manifest) : manifest_(std::move(manifest)) {}
  Result<UpdateHttpResponse> get(const UpdateHttpRequest& request) override {
    if (request.url == kManifestUrl) return UpdateHttpResponse{200, manifest_};
    return UpdateHttpResponse{200, kUpdateBytes};
  }

 private:
  std::string manifest_;
};

const brindlex::fuzz::JsonWords& words() {
  static const brindlex::fuzz::JsonWords w{
      {"version", "notes", "pub_date", "platforms", "linux-x86_64", "url", "signature"},
      {"1.2.0", "0.0.1", "2.0.0-beta.1", "v1.2.0", "https://updates.invalid/brindlex", "http://x/y",
       "file:///bin/sh",
       "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVUNWhsRVdlc3pLQlQ"
       "3bUtMZ1VvTVhvR1pRTVpySFdTejZ0YjdDNnBQU0hmZ2FnK0NGOWdSa1ZpeG95ZXZ3cXFIcmx3Mmo0MzlNeU95eXRYc1"
       "hiYnFSUC9DOTcxNmFGS3dVPQp0cnVzdGVkIGNvbW1lbnQ6IGZ1enogc2VlZApqa0JUZUEvR3hsSzBtQmt1d1NqOTBwT"
       "GRqMXlTSklhRnRPbisxUm00M0p5ekZrL1R6eVNDcDRDNVNERnNDQ0tSWm1iSkE4SC9IaWNtamJrcjM5akJCdz09Cg="
       "=",
       ""}};
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UpdaterSettings settings;
  settings.endpoints = {kManifestUrl};
  settings.pubkey = kPublicKey;
  settings.current_version = "1.1.12";
  settings.target = "linux-x86_64";
  const Updater updater(settings, std::make_shared<ServedManifest>(
                                      std::string(reinterpret_cast<const char*>(data), size)));
  UpdateCheckOptions options;
  options.allow_downgrades = size % 2 == 0;
  auto found = updater.check(options);
  if (found && *found) (void)updater.download(**found, options);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::mt19937 rng(seed);
  std::string text(reinterpret_cast<const char*>(data), size);
  if (rng() % 4 == 0 || !brindlex::fuzz::mutate_json(text, rng, words()) || text.size() > max_size)
    return LLVMFuzzerMutate(data, size, max_size);
  std::copy(text.begin(), text.end(), data);
  return text.size();
}
