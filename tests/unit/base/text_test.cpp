#include "base/text.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(Utf8, ErrorTexts) {
  const std::string bad_middle = std::string("ab") + '\xFF' + "cd";
  auto e = find_utf8_error(bad_middle);
  ASSERT_TRUE(e);
  EXPECT_EQ(utf8_error_text(*e), "invalid utf-8 sequence of 1 bytes from index 2");

  const std::string truncated = std::string("ab") + "\xE2\x82";
  e = find_utf8_error(truncated);
  ASSERT_TRUE(e);
  EXPECT_EQ(utf8_error_text(*e), "incomplete utf-8 byte sequence from index 2");

  // A lead byte followed by a non-continuation: the maximal subpart is the lead alone.
  e = find_utf8_error(std::string("x\xE2\x82y"));
  ASSERT_TRUE(e);
  EXPECT_EQ(utf8_error_text(*e), "invalid utf-8 sequence of 2 bytes from index 1");
  // Surrogates are ill-formed after the lead byte.
  e = find_utf8_error(std::string("\xED\xA0\x80"));
  ASSERT_TRUE(e);
  EXPECT_EQ(utf8_error_text(*e), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_FALSE(find_utf8_error("plain ascii text, long enough for the fast path \xC3\xBC"));
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"abc", "abc"},
      {std::string("a\xFF") + "b",
       "a\xEF\xBF\xBD"
       "b"},
      // F1 80 80 is one maximal subpart, then 41.
      {std::string("\xF1\x80\x80\x41"),
       "\xEF\xBF\xBD"
       "A"},
      // C0 and 80 are each ill-formed on their own.
      {std::string("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A truncated tail is replaced once.
      {std::string("ok\xE2\x82"), "ok\xEF\xBF\xBD"},
      {std::string("\xFF\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& row : rows) EXPECT_EQ(to_text_lossy(row.in), row.out) << row.in;
}

TEST(UnicodeText, TrimUsesWhiteSpaceProperty) {
  EXPECT_EQ(trim_unicode(" \t\n x y \r\v\f"), "x y");
  EXPECT_EQ(trim_unicode("\xC2\xA0\xE2\x80\x83"
                         "a"
                         "\xC2\x85\xE3\x80\x80"),
            "a");
  EXPECT_EQ(trim_unicode("   "), "");
  // Zero-width space is not White_Space.
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B"
                         "a"),
            "\xE2\x80\x8B"
            "a");
}

TEST(UnicodeText, LowercaseAndUppercaseProperty) {
  EXPECT_EQ(to_lower_unicode("README.md"), "readme.md");
  EXPECT_EQ(to_lower_unicode("\xC3\x9C"
                             "BER"),
            "\xC3\xBC"
            "ber");
  // Full mapping: capital I with dot above becomes i + combining dot.
  EXPECT_EQ(to_lower_unicode("\xC4\xB0"), "i\xCC\x87");
  EXPECT_TRUE(is_unicode_uppercase(U'A'));
  EXPECT_TRUE(is_unicode_uppercase(U'\u00DC'));
  EXPECT_FALSE(is_unicode_uppercase(U'a'));
  EXPECT_FALSE(is_unicode_uppercase(U'1'));
}

TEST(PortDigits, OnlyDigitsUpTo65535) {
  const struct {
    std::string_view text;
    std::optional<std::uint16_t> want;
  } rows[] = {
      {"0", 0},         {"80", 80},    {"065535", 65535},
      {"65535", 65535}, {"65536", {}}, {"99999999999999", {}},
      {"", {}},         {"+80", {}},   {"-1", {}},
      {"8 0", {}},      {"80a", {}},   {"\xd9\xa1", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_port_digits(row.text), row.want) << row.text;
}

}  // namespace
}  // namespace brindlex
