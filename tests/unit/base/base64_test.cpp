#include "base/base64.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xFF\xFE", 2)), "//4=");
}

TEST(Base64, StrictDecodeErrors) {
  struct Row {
    const char* in;
    const char* error;  // nullptr: decodes
    const char* out;
  } rows[] = {
      {"QUJD", nullptr, "ABC"},
      {"QUI=", nullptr, "AB"},
      {"QQ==", nullptr, "A"},
      {"", nullptr, ""},
      {"QUJDR", "Invalid input length: 5", nullptr},
      {"QQ", "Invalid padding", nullptr},
      {"QUI", "Invalid padding", nullptr},
      {"QR==", "Invalid last symbol 82, offset 1.", nullptr},
      {"QU JD", "Invalid symbol 32, offset 2.", nullptr},
      {"QUJD\n", "Invalid symbol 10, offset 4.", nullptr},
      {"Q===", "Invalid symbol 61, offset 1.", nullptr},
      {"QQ==QUJD", "Invalid symbol 61, offset 2.", nullptr},
      {"QUJ-", "Invalid symbol 45, offset 3.", nullptr},
      {"QQ=A", "Invalid symbol 61, offset 2.", nullptr},
  };
  for (const auto& row : rows) {
    auto result = base64_decode_strict(row.in);
    if (row.error) {
      ASSERT_FALSE(result) << row.in;
      EXPECT_EQ(result.error(), row.error) << row.in;
    } else {
      ASSERT_TRUE(result) << row.in << ": " << result.error();
      EXPECT_EQ(*result, row.out);
    }
  }
}

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    auto decoded = base64_decode_strict(base64_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<char>(n * 37));
  }
}

}  // namespace
}  // namespace brindlex
