#include "base/semantic_version.h"

namespace brindlex {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits, no leading zero, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers, none empty. The strict rule also checks their characters, and
// with numeric_rule that numeric ones have no leading zeros.
bool valid_identifiers(std::string_view text, VersionRule rule, bool numeric_rule) {
  if (text.empty()) return false;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view id = text.substr(0, dot);
    if (id.empty()) return false;
    if (rule == VersionRule::Strict) {
      bool numeric = true;
      for (char c : id) {
        if (!is_identifier_char(c)) return false;
        numeric = numeric && is_digit(c);
      }
      if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') return false;
    }
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
    // The updater has always read a trailing "." as the end of the list.
    if (rule == VersionRule::Lenient && text.empty()) return true;
  }
}

}  // namespace

std::optional<ParsedSemanticVersion> read_semantic_version(std::string_view text,
                                                           VersionRule rule) {
  if (rule == VersionRule::Lenient && text.starts_with('v')) text.remove_prefix(1);
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (rule == VersionRule::Strict && !valid_identifiers(text.substr(plus + 1), rule, false))
      return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (!valid_identifiers(pre, rule, true)) return std::nullopt;
  }
  ParsedSemanticVersion parsed;
  std::uint64_t* parts[] = {&parsed.version.major, &parsed.version.minor, &parsed.version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<std::uint64_t> value = parse_number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  while (!pre.empty()) {
    const std::size_t dot = pre.find('.');
    parsed.pre_release.emplace_back(pre.substr(0, dot));
    pre = dot == std::string_view::npos ? std::string_view{} : pre.substr(dot + 1);
  }
  return parsed;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::optional<ParsedSemanticVersion> parsed = read_semantic_version(text, VersionRule::Strict);
  if (!parsed) return fail("invalid semantic version: " + std::string(text));
  return parsed->version;
}

}  // namespace brindlex
