// The semantic version readers against the semver 2.0.0 grammar, written out here as its
// BNF reads: the strict reader accepts exactly the grammar's versions (whose numbers fit 64
// bits) with their numbers and pre-release identifiers; the lenient reader accepts every one
// of them, with or without a leading "v", as the same version; parse_semantic_version is the
// strict reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/semantic_version.h"

namespace {

using namespace brindlex;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool identifier_character(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// <numeric identifier> ::= "0" | <positive digit> | <positive digit> <digits>
bool numeric_identifier(std::string_view id) {
  if (id.empty() || (id.size() > 1 && id[0] == '0')) return false;
  for (char c : id)
    if (!digit(c)) return false;
  return true;
}

// <alphanumeric identifier>: identifier characters, at least one of them not a digit.
bool alphanumeric_identifier(std::string_view id) {
  bool letter = false;
  for (char c : id) {
    if (!identifier_character(c)) return false;
    letter = letter || !digit(c);
  }
  return letter;
}

struct Expected {
  std::uint64_t parts[3] = {0, 0, 0};
  std::vector<std::string> pre_release;
};

// Nothing when the text is not a version of the grammar or a number passes 64 bits.
std::optional<Expected> by_the_grammar(std::string_view text) {
  std::string_view build;
  bool has_build = false;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    has_build = true;
  }
  std::string_view pre;
  bool has_pre = false;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  Expected expected;
  const std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (!numeric_identifier(core[i])) return std::nullopt;
    for (char c : core[i]) {
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (expected.parts[i] > (UINT64_MAX - d) / 10) return std::nullopt;
      expected.parts[i] = expected.parts[i] * 10 + d;
    }
  }
  if (has_pre) {
    for (std::string_view id : split(pre, '.')) {
      if (!numeric_identifier(id) && !alphanumeric_identifier(id)) return std::nullopt;
      expected.pre_release.emplace_back(id);
    }
  }
  if (has_build) {
    for (std::string_view id : split(build, '.')) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!identifier_character(c)) return std::nullopt;
    }
  }
  return expected;
}

bool same(const std::optional<ParsedSemanticVersion>& read, const Expected& expected) {
  return read && read->version.major == expected.parts[0] &&
         read->version.minor == expected.parts[1] && read->version.patch == expected.parts[2] &&
         read->pre_release == expected.pre_release;
}

[[noreturn]] void differs(const char* how, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", how, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Expected> expected = by_the_grammar(text);
  const std::optional<ParsedSemanticVersion> strict =
      read_semantic_version(text, VersionRule::Strict);
  if (strict.has_value() != expected.has_value())
    differs(expected ? "the strict reader refuses a version" : "the strict reader accepts this",
            text);
  if (parse_semantic_version(text).ok() != expected.has_value())
    differs("parse_semantic_version differs from the strict reader", text);
  if (!expected) return 0;
  if (!same(strict, *expected)) differs("the strict reader reads other numbers or labels", text);
  if (!same(read_semantic_version(text, VersionRule::Lenient), *expected))
    differs("the lenient reader reads a version otherwise", text);
  if (!same(read_semantic_version("v" + std::string(text), VersionRule::Lenient), *expected))
    differs("the lenient reader reads a v-version otherwise", text);
  return 0;
}
