#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace brindlex {
namespace {

// Every character that needs an escape, at every place relative to the eight-byte steps the
// writer takes, written as the JSON library writes it.
TEST(JsonText, EscapesEveryCharacterThatNeedsItWhereverItStands) {
  const std::string specials = std::string("\"\\\b\f\n\r\t\x01\x1f", 9) + std::string(1, '\0');
  for (char special : specials) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text = "plain text, long enough \xC3\xA9";
      text.insert(at, 1, special);
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, Json(text).dump()) << "byte " << int(special) << " at " << at;
    }
  }
  // Bytes at and above 0x7f and the space pass as they are.
  std::string out;
  append_json_string(out, "\x7f \xE2\x82\xAC ~ /");
  EXPECT_EQ(out, "\"\x7f \xE2\x82\xAC ~ /\"");
}

}  // namespace
}  // namespace brindlex
