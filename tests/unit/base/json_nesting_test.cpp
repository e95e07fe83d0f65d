#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace brindlex {
namespace {

std::string nested(std::size_t levels, std::string_view inner = "0") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (std::size_t i = levels; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

TEST(JsonNesting, TheBoundIsCountedOverArraysAndObjectsButNotInsideStrings) {
  struct Case {
    std::string text;
    JsonParse result;
  };
  const std::string brackets_in_strings = "\"" + std::string(2000, '[') + "\\\"{{\\\\\"";
  const std::vector<Case> cases = {
      {nested(kMaxJsonDepth), JsonParse::Ok},
      {nested(kMaxJsonDepth + 1), JsonParse::TooDeep},
      {nested(100000), JsonParse::TooDeep},
      {nested(kMaxJsonDepth, brackets_in_strings), JsonParse::Ok},
      // An escaped quote does not end the string, an escaped backslash before a quote does.
      {"[\"\\\"[[[\"," + nested(kMaxJsonDepth - 1) + "]", JsonParse::Ok},
      {"[\"\\\\\"," + nested(kMaxJsonDepth) + "]", JsonParse::TooDeep},
      // Not JSON, but deep enough that a parser would build the deep part first.
      {std::string(kMaxJsonDepth + 1, '[') + "x", JsonParse::TooDeep},
      {std::string(10, '[') + "x", JsonParse::Invalid},
      {"]]]]" + nested(kMaxJsonDepth), JsonParse::Invalid},
  };
  for (const Case& c : cases) {
    Json value = "untouched";
    EXPECT_EQ(parse_json_bounded(c.text, value), c.result) << c.text.substr(0, 80);
    if (c.result != JsonParse::Ok) {
      EXPECT_EQ(value, "untouched");
    }
    EXPECT_EQ(parse_json(c.text, value), c.result == JsonParse::Ok);
  }
}

}  // namespace
}  // namespace brindlex
