#include "base/semantic_version.h"

#include <gtest/gtest.h>

#include "plugins/updater.h"

namespace brindlex {
namespace {

// The two rules side by side. The configuration reads its version strictly; the updater reads
// feed and running versions leniently, and compare_versions is its parser as callers see it.
TEST(SemanticVersionRules, StrictAndLenientAcceptWhatTheirCallersAccept) {
  struct Row {
    const char* text;
    bool strict;
    bool lenient;
  } rows[] = {
      {"1.1.12", true, true},
      {"10.20.30-rc.1+build.7", true, true},
      {"1.2.3-alpha-1.0a", true, true},
      {"18446744073709551615.0.0", true, true},
      {"1.2.3+b-c", true, true},
      // Only the lenient rule: a "v", suffix characters and leading zeros it does not check.
      {"v1.2.3", false, true},
      {"v1.2.3-rc.1", false, true},
      {"1.2.3-01", false, true},
      {"1.2.3-a_b", false, true},
      {"1.2.3-a.", false, true},  // a trailing "." ends the list
      {"1.2.3+", false, true},
      {"1.2.3+a..b", false, true},
      {"1.2.3+a_b", false, true},
      // Neither.
      {"18446744073709551616.0.0", false, false},
      {"1.2", false, false},
      {"1.2.3.4", false, false},
      {"01.2.3", false, false},
      {"1.02.3", false, false},
      {"1.2.3-", false, false},
      {"1.2.3-+b", false, false},
      {"1.2.3-a..b", false, false},
      {"1.2.3-.a", false, false},
      {"1.2.3-.", false, false},
      {"1.2.-3", false, false},
      {"V1.2.3", false, false},
      {"vv1.2.3", false, false},
      {" 1.2.3", false, false},
      {"1.2.3 ", false, false},
      {"+1.2.3", false, false},
      {"-1.2.3", false, false},
      {"", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(read_semantic_version(row.text, VersionRule::Strict).has_value(), row.strict)
        << row.text;
    EXPECT_EQ(parse_semantic_version(row.text).ok(), row.strict) << row.text;
    EXPECT_EQ(read_semantic_version(row.text, VersionRule::Lenient).has_value(), row.lenient)
        << row.text;
    EXPECT_EQ(compare_versions(row.text, "1.0.0").has_value(), row.lenient) << row.text;
  }
}

TEST(SemanticVersionRules, KeepsNumbersAndPreReleaseIdentifiers) {
  const auto parsed = read_semantic_version("v4.05x.6", VersionRule::Lenient);
  EXPECT_FALSE(parsed.has_value());

  const auto rc = read_semantic_version("v4.5.6-rc.01+x", VersionRule::Lenient);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(rc->version.major, 4u);
  EXPECT_EQ(rc->version.minor, 5u);
  EXPECT_EQ(rc->version.patch, 6u);
  EXPECT_EQ(rc->pre_release, (std::vector<std::string>{"rc", "01"}));

  const auto release = read_semantic_version("4.5.6+build", VersionRule::Strict);
  ASSERT_TRUE(release.has_value());
  EXPECT_TRUE(release->pre_release.empty());

  EXPECT_EQ(parse_semantic_version("1.2").error(), "invalid semantic version: 1.2");
}

}  // namespace
}  // namespace brindlex
