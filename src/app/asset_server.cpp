// Serving the page scheme from the asset table: path clean-up, the candidate lookups, the
// per-page content security policy and the content type.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "app/assets.h"
#include "base/text.h"

namespace brindlex {
namespace {

constexpr std::string_view kScriptNoncePlaceholder = "__BRINDLEX_SCRIPT_NONCE__";
constexpr std::string_view kStyleNoncePlaceholder = "__BRINDLEX_STYLE_NONCE__";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; any other "%" stays as it is. The bytes are then
// read as UTF-8, each ill-formed sequence becoming U+FFFD.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return to_text_lossy(bytes);
}

// Nonces must be unguessable by anything the page loads: they come from the kernel's CSPRNG.
std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t n = getrandom(out + filled, sizeof value - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness at all: nothing sound is left to do
    }
    filled += static_cast<std::size_t>(n);
  }
  return value;
}

// Replaces each placeholder with a fresh number; returns the numbers in order.
std::vector<std::string> fill_nonces(std::string& text, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = text.find(placeholder, pos)) != std::string::npos) {
    std::string nonce = std::to_string(random_nonce());
    text.replace(pos, placeholder.size(), nonce);
    pos += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

bool is_policy_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    std::string_view part = policy.substr(0, end);
    policy.remove_prefix(std::min(end + 1, policy.size()));
    Directive directive;
    while (!part.empty()) {
      while (!part.empty() && is_policy_space(part.front())) part.remove_prefix(1);
      std::size_t word = 0;
      while (word < part.size() && !is_policy_space(part[word])) ++word;
      if (word == 0) break;
      if (directive.name.empty()) {
        directive.name = part.substr(0, word);
      } else {
        directive.sources.emplace_back(part.substr(0, word));
      }
      part.remove_prefix(word);
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
  }
  return directives;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) out += " " + source;
  }
  return out;
}

void extend_directive(std::vector<Directive>& directives, std::string_view name,
                      const std::vector<std::string>& nonces, const std::vector<AssetHash>& hashes,
                      HashKind kind) {
  const bool any_hash = std::any_of(hashes.begin(), hashes.end(),
                                    [kind](const AssetHash& h) { return h.kind == kind; });
  if (nonces.empty() && !any_hash) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [name](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    it = directives.end() - 1;
  }
  auto& sources = it->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.push_back("'self'");
  }
  for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
  for (const AssetHash& hash : hashes) {
    if (hash.kind == kind) sources.emplace_back(hash.source);
  }
}

std::string lower_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return ascii_lowercase(path.substr(dot + 1));
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

constexpr ExtensionType kExtensionTypes[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"xml", "application/xml"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"md", "text/markdown"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view sniff_content_type(std::string_view body) {
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  static constexpr Signature kSignatures[] = {
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"%PDF-", "application/pdf"},
      {"ID3", "audio/mpeg"},
      {"OggS", "audio/ogg"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("\0asm", 4), "application/wasm"},
      {std::string_view("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
      {std::string_view("PK\3\4", 4), "application/zip"},
  };
  for (const Signature& s : kSignatures) {
    if (starts_with(body, s.magic)) return s.type;
  }
  if (body.size() >= 12 && starts_with(body, "RIFF")) {
    const std::string_view form = body.substr(8, 4);
    if (form == "WEBP") return "image/webp";
    if (form == "WAVE") return "audio/wav";
  }
  if (body.size() >= 12 && body.substr(4, 4) == "ftyp") return "video/mp4";
  // An MPEG audio frame without a tag: eleven set sync bits.
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xff &&
      (static_cast<unsigned char>(body[1]) & 0xe0) == 0xe0) {
    return "audio/mpeg";
  }
  std::string_view text = body;
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && is_policy_space(text.front())) text.remove_prefix(1);
  const std::string head = ascii_lowercase(text.substr(0, 64));
  if (starts_with(head, "<!doctype html") || starts_with(head, "<html")) return "text/html";
  if (starts_with(head, "<svg")) return "image/svg+xml";
  if (starts_with(head, "<?xml")) {
    return text.substr(0, 1024).find("<svg") != std::string_view::npos ? "image/svg+xml"
                                                                       : "application/xml";
  }
  const bool binary = body.find('\0') != std::string_view::npos;
  if (!binary && is_valid_utf8(body)) return "text/plain";
  return "application/octet-stream";
}

}  // namespace

std::string asset_content_type(std::string_view path, std::string_view body) {
  const std::string ext = lower_extension(path);
  for (const ExtensionType& entry : kExtensionTypes) {
    if (entry.extension == ext) return std::string(entry.type);
  }
  return std::string(sniff_content_type(body));
}

Result<ServedAsset> serve_asset_request(const AssetTable& table,
                                        std::string_view content_security_policy,
                                        std::string_view url_path) {
  if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
  std::string path = percent_decode(url_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The lookups touch the table alone: whatever the request holds ("..", encoded slashes,
  // NUL bytes), it can only name an entry or fall through to the main page.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    std::string key = candidate.starts_with('/') ? candidate : "/" + candidate;
    std::optional<std::string> body = get_asset(table, key);
    if (!body) continue;

    ServedAsset served;
    served.content_type = asset_content_type(key, *body);
    // The type served decides, not the name: a ".htm" file or one sniffed as HTML is a page
    // as much as an ".html" one, and a page without the policy could load anything.
    if (served.content_type == "text/html") {
      const std::vector<std::string> script_nonces = fill_nonces(*body, kScriptNoncePlaceholder);
      const std::vector<std::string> style_nonces = fill_nonces(*body, kStyleNoncePlaceholder);
      const std::vector<AssetHash> hashes = asset_script_hashes(table, key);
      std::vector<Directive> policy = parse_policy(content_security_policy);
      extend_directive(policy, "script-src", script_nonces, hashes, HashKind::Script);
      extend_directive(policy, "style-src", style_nonces, hashes, HashKind::Style);
      served.content_security_policy = write_policy(policy);
    }
    served.key = std::move(key);
    served.body = std::move(*body);
    return served;
  }
  return fail("asset not found: " + path);
}

}  // namespace brindlex
