// parse_http_url against libcurl's URL API, on what both read: a URL that we serialize is
// read again as itself, and libcurl reads it as the same scheme, host, port, path and query
// (for host names that libcurl takes; the rest is left for the HTTP client to judge); a plain
// address (scheme, lower-case host name, port, path of unreserved characters) that libcurl
// reads, we read with the same fields.
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/web_url.h"

namespace {

struct Fields {
  std::string scheme, host, port, path, query;
};

std::optional<Fields> curl_fields(const std::string& text) {
  CURLU* url = curl_url();
  std::optional<Fields> fields;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    fields.emplace();
    const auto get = [&](CURLUPart part, std::string& into, unsigned flags) {
      char* value = nullptr;
      if (curl_url_get(url, part, &value, flags) == CURLUE_OK && value) into = value;
      curl_free(value);
    };
    get(CURLUPART_SCHEME, fields->scheme, 0);
    get(CURLUPART_HOST, fields->host, 0);
    get(CURLUPART_PORT, fields->port, CURLU_DEFAULT_PORT);
    get(CURLUPART_PATH, fields->path, 0);
    get(CURLUPART_QUERY, fields->query, 0);
  }
  curl_url_cleanup(url);
  return fields;
}

// Our URL cut into its fields: scheme "://" [user "@"] host [":" port] path ["?" query] ["#" …]
Fields our_fields(const std::string& url) {
  Fields f;
  const std::size_t colon = url.find("://");
  f.scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 3);
  const std::size_t path_at = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, path_at);
  rest = path_at == std::string::npos ? "" : rest.substr(path_at);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
    authority = authority.substr(at + 1);
  const std::size_t port_at = authority.rfind(':');
  if (port_at != std::string::npos && authority.find(']', port_at) == std::string::npos) {
    f.port = authority.substr(port_at + 1);
    authority = authority.substr(0, port_at);
  }
  f.host = authority;
  if (f.port.empty()) f.port = f.scheme == "https" ? "443" : "80";
  const std::size_t fragment = rest.find('#');
  if (fragment != std::string::npos) rest = rest.substr(0, fragment);
  const std::size_t query = rest.find('?');
  f.path = rest.substr(0, query);
  if (f.path.empty()) f.path = "/";
  if (query != std::string::npos) f.query = rest.substr(query + 1);
  return f;
}

bool plain_address(std::string_view text) {
  std::size_t i = text.starts_with("http://") ? 7 : text.starts_with("https://") ? 8 : 0;
  if (i == 0) return false;
  const std::size_t host_start = i;
  while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '-' ||
                             (text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
    ++i;
  // A host that ends in a number is an IPv4 address in the URL standard, with rules of its own.
  if (i == host_start || (text[i - 1] >= '0' && text[i - 1] <= '9') || text[i - 1] == '.')
    return false;
  if (i < text.size() && text[i] == ':') {
    const std::size_t port_start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == port_start || i - port_start > 5) return false;
  }
  if (i < text.size() && text[i] != '/') return false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
          c == '-' || c == '_' || c == '~'))
      return false;
  }
  return true;
}

[[noreturn]] void differs(const char* how, const std::string& text, const std::string& url) {
  std::fprintf(stderr, "%s: \"%s\" -> \"%s\"\n", how, text.c_str(), url.c_str());
  std::abort();
}

// A host name of letters, digits, '-', '_' and '.': the URL standard takes more characters in
// a host than libcurl, which refuses the request then (its own clear error).
// A host that ends in a number is an IPv4 address, which libcurl (as the URL standard) writes
// in its dotted form, and we pass on as written.
bool name_host(const std::string& host) {
  if (host.empty() || (host.back() >= '0' && host.back() <= '9')) return false;
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  const std::optional<std::string> ours = brindlex::parse_http_url(text);
  if (ours) {
    if (brindlex::parse_http_url(*ours) != ours) differs("not read again as itself", text, *ours);
    const Fields mine = our_fields(*ours);
    if (mine.scheme != "http" && mine.scheme != "https") differs("a scheme", text, *ours);
    if (name_host(mine.host)) {
      const std::optional<Fields> theirs = curl_fields(*ours);
      if (!theirs) differs("libcurl does not read our URL", text, *ours);
      if (theirs->scheme != mine.scheme || theirs->host != mine.host || theirs->port != mine.port ||
          theirs->path != mine.path || theirs->query != mine.query)
        differs("libcurl reads other fields", text, *ours);
    }
  }
  if (plain_address(text)) {
    const std::optional<Fields> theirs = curl_fields(text);
    if (!theirs) return 0;
    if (!ours) differs("a plain address that libcurl reads is refused", text, "");
    const Fields mine = our_fields(*ours);
    if (theirs->scheme != mine.scheme || theirs->host != mine.host || theirs->port != mine.port ||
        theirs->path != mine.path)
      differs("a plain address is read otherwise", text, *ours);
  }
  return 0;
}
