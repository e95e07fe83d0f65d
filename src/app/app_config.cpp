#include "app/app_config.h"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "brindlex_settings.h"

namespace brindlex {
namespace {

// The updater's "pubkey" is the Base64 of the whole public-key file; it is encoded while
// compiling so that the configuration stays a set of constants.
template <std::size_t N>
constexpr std::array<char, (N + 2) / 3 * 4> base64_constant(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<char, (N + 2) / 3 * 4> out{};
  std::size_t o = 0;
  for (std::size_t i = 0; i < N; i += 3) {
    const std::uint32_t b0 = static_cast<unsigned char>(bytes[i]);
    const std::uint32_t b1 = i + 1 < N ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const std::uint32_t b2 = i + 2 < N ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const std::uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out[o++] = kAlphabet[(triple >> 18) & 63];
    out[o++] = kAlphabet[(triple >> 12) & 63];
    out[o++] = i + 1 < N ? kAlphabet[(triple >> 6) & 63] : '=';
    out[o++] = i + 2 < N ? kAlphabet[triple & 63] : '=';
  }
  return out;
}

constexpr auto kUpdaterPubkey =
    base64_constant<settings::kUpdaterPublicKeyFile.size()>(settings::kUpdaterPublicKeyFile);

[[noreturn]] void broken_build(const std::string& what) {
  std::fprintf(stderr, "brindlex: the compiled configuration does not convert: %s\n", what.c_str());
  std::abort();
}

WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(settings::kProductName);
  w.width = 1400;
  w.height = 900;
  w.min_width = 900;
  w.min_height = 600;
  w.center = false;
  w.maximized = true;
  w.drag_drop_enabled = false;
  w.title_bar_style = TitleBarStyle::Overlay;
  w.hidden_title = true;
  w.traffic_light_position = LogicalPoint{12.0, 20.0};
  w.devtools = true;  // no effect: the web views are built without developer tools
  w.create = true;
  return w;
}

// Fails with "invalid URL: {}".
Result<ParsedUrl> parse_url(std::string_view text) {
  auto invalid = [&] { return fail("invalid URL: " + std::string(text)); };
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return invalid();
  const std::string input(text);
  if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK) return invalid();
  auto part = [&](CURLUPart which, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK) return false;
    out = value;
    curl_free(value);
    return true;
  };
  ParsedUrl parsed;
  parsed.text = input;
  std::string port;
  if (!part(CURLUPART_SCHEME, parsed.scheme) || !part(CURLUPART_HOST, parsed.host) ||
      !part(CURLUPART_PATH, parsed.path)) {
    return invalid();
  }
  if (part(CURLUPART_PORT, port)) {
    const std::optional<std::uint16_t> number = parse_port_digits(port);
    if (!number) return invalid();
    parsed.port = *number;
  }
  return parsed;
}

}  // namespace

GeneratedContext build_generated_context(const AssetTable& assets) {
  GeneratedContext context;
  AppConfiguration& config = context.config;
  config.product_name = settings::kProductName;
  config.version = settings::kVersion;
  config.identifier = settings::kIdentifier;
  config.windows.push_back(main_window());
  config.content_security_policy = settings::kContentSecurityPolicy;
  config.updater.endpoints = {std::string(settings::kUpdateEndpoint)};
  config.updater.pubkey = std::string(kUpdaterPubkey.begin(), kUpdaterPubkey.end());
  config.updater.current_version = config.version;

  config.security.page_scheme = settings::kPageScheme;

  Result<ParsedUrl> dev_url = parse_url(settings::kDevUrl);
  if (!dev_url) broken_build(dev_url.error());
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dir = settings::kFrontendDir;

  config.packaging.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                 "icons/icon.icns", "icons/icon.ico"};

  Result<SemanticVersion> version = parse_semantic_version(settings::kVersion);
  if (!version) broken_build(version.error());
  context.package.name = settings::kProductName;
  context.package.version = *version;
  context.package.version_text = settings::kVersion;
  context.package.authors = settings::kAuthors;
  context.package.description = settings::kDescription;
  context.package.package_name = settings::kPackageName;
  context.package.website = settings::kWebsite;
  context.package.copyright = settings::kCopyright;

  context.assets = &assets;
  context.default_window_icon_rgba.assign(std::begin(settings::kDefaultWindowIcon),
                                          std::end(settings::kDefaultWindowIcon));
  return context;
}

}  // namespace brindlex
