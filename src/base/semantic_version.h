#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brindlex {

// MAJOR.MINOR.PATCH of a semantic version (semver 2.0.0), its suffixes dropped.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

// A version as read, with the pre-release identifiers that order it.
struct ParsedSemanticVersion {
  SemanticVersion version;
  std::vector<std::string> pre_release;  // empty for a release
};

// Both rules read "MAJOR.MINOR.PATCH", numbers without leading zeros within 64 bits, then an
// optional "-pre.release" and "+build".
enum class VersionRule {
  // semver 2.0.0: both suffixes are dot-separated identifiers of ASCII letters, digits and
  // "-"; numeric pre-release identifiers have no leading zeros.
  Strict,
  // What update feeds publish: a leading "v" is allowed, the build suffix is dropped unread and
  // pre-release identifiers need only be non-empty.
  Lenient,
};

std::optional<ParsedSemanticVersion> read_semantic_version(std::string_view text, VersionRule rule);

// The strict rule; fails with "invalid semantic version: {}".
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace brindlex
