#pragma once

#include <cstdint>

namespace brindlex {

// MAJOR.MINOR.PATCH of a semantic version (semver 2.0.0), its suffixes dropped.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

}  // namespace brindlex
