#include "base/web_url.h"

#include <vector>

#include "base/text.h"

namespace brindlex {
namespace {

// The components of a URL, each with the characters a browser percent-encodes in it.
enum class UrlComponent { Userinfo, Path, Query, Fragment };

bool encoded_in(unsigned char c, UrlComponent component) {
  if (c <= 0x1F || c >= 0x7F) return true;  // control characters and everything beyond ASCII
  const auto among = [c](std::string_view set) {
    return set.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (component) {
    case UrlComponent::Fragment:
      return among(" \"<>`");
    case UrlComponent::Query:
      return among(" \"#<>'");
    case UrlComponent::Path:
      return among(" \"#<>?`{}");
    case UrlComponent::Userinfo:
      return among(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, UrlComponent component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!encoded_in(c, component)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii_lower_equals(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || ascii_lower_equals(segment, ".%2e") ||
         ascii_lower_equals(segment, "%2e.") || ascii_lower_equals(segment, "%2e%2e");
}

// The host of a special URL that is not in brackets, percent-decoded and checked; nothing
// when it is empty or holds a character that no domain may hold.
std::optional<std::string> domain_host(std::string_view text) {
  std::string host = percent_decode(text);
  if (host.empty()) return std::nullopt;
  for (char& ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
    if (std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) return std::nullopt;
    ch = ascii_lower(ch);
  }
  return host;
}

}  // namespace

std::optional<std::string> parse_http_url(std::string_view text) {
  // Control characters and spaces at either end go; tabs and newlines go everywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  const std::size_t colon = input.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view given_scheme = std::string_view(input).substr(0, colon);
  std::string scheme;
  if (ascii_lower_equals(given_scheme, "http"))
    scheme = "http";
  else if (ascii_lower_equals(given_scheme, "https"))
    scheme = "https";
  else
    return std::nullopt;

  // Any run of slashes and backslashes leads to the authority.
  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string out = scheme + "://";
  // User information runs to the last "@"; an earlier "@" is part of it.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const std::size_t split = userinfo.find(':');
    std::string credentials;
    append_encoded(credentials, userinfo.substr(0, split), UrlComponent::Userinfo);
    if (split != std::string_view::npos) {
      std::string password;
      append_encoded(password, userinfo.substr(split + 1), UrlComponent::Userinfo);
      if (!password.empty()) credentials += ":" + password;
    }
    if (!credentials.empty()) out += credentials + "@";
  }

  // The host, and a port after the last ":" outside brackets.
  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_text = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      has_port = true;
      port_text = after.substr(1);
    }
    out.append(host_text);
  } else {
    if (const std::size_t port_colon = authority.find(':'); port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
      has_port = true;
    }
    const auto host = domain_host(host_text);
    if (!host) return std::nullopt;
    out += *host;
  }
  if (has_port && !port_text.empty()) {
    const std::optional<std::uint16_t> port = parse_port_digits(port_text);
    if (!port) return std::nullopt;
    const std::uint16_t default_port = scheme == "http" ? 80 : 443;
    if (*port != default_port) out += ":" + std::to_string(*port);
  }

  // The path, segment by segment; a backslash separates segments as "/" does.
  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t path_end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, path_end);
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  std::vector<std::string> segments;
  for (;;) {
    const std::size_t slash = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, UrlComponent::Path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  for (const std::string& segment : segments) out += "/" + segment;
  if (segments.empty()) out += "/";

  if (rest.starts_with('?')) {
    const std::size_t hash = rest.find('#');
    out.push_back('?');
    append_encoded(out, rest.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                   UrlComponent::Query);
    rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  }
  if (rest.starts_with('#')) {
    out.push_back('#');
    append_encoded(out, rest.substr(1), UrlComponent::Fragment);
  }
  return out;
}

}  // namespace brindlex
