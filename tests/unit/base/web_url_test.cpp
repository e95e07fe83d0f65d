#include "base/web_url.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

// Expected texts are what `new URL(text).href` gives in a browser.
TEST(ParseHttpUrl, AsAPageReadsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/a b/c?q=x y#f g", "http://h/a%20b/c?q=x%20y#f%20g"},
      {"  http://h/trim \x01", "http://h/trim"},
      {"http://h/t\tab/n\nl\r", "http://h/tab/nl"},
      {"http:\\\\h\\a\\b?x\\y", "http://h/a/b?x\\y"},
      {"http:h/x", "http://h/x"},
      {"http:///x", "http://x/"},
      {"HTTP://EXAMPLE.COM:80/x", "http://example.com/x"},
      {"https://h:443/", "https://h/"},
      {"https://h:80", "https://h:80/"},
      {"http://h:/x", "http://h/x"},
      {"http://h?x", "http://h/?x"},
      {"http://h#x", "http://h/#x"},
      {"http://h/\"<>`{}|^?\"<>'`{}#\"<>`{}",
       "http://h/%22%3C%3E%60%7B%7D|^?%22%3C%3E%27`{}#%22%3C%3E%60{}"},
      {"http://h/caf\xC3\xA9?\xC3\xA9#\xC3\xA9", "http://h/caf%C3%A9?%C3%A9#%C3%A9"},
      {"http://h/\x7F\x01x", "http://h/%7F%01x"},
      {"http://h/a%2/b%zz%41%20", "http://h/a%2/b%zz%41%20"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e%2E/c/.%2e/d/%2e", "http://h/d/"},
      {"http://h/a/..", "http://h/"},
      {"http://h/../../x", "http://h/x"},
      {"http://h//a//", "http://h//a//"},
      {"http://u s:p w:x@h/", "http://u%20s:p%20w%3Ax@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://:@h/", "http://h/"},
      {"http://[::1]:8/a b", "http://[::1]:8/a%20b"},
      {"http://h%41/", "http://ha/"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_http_url(text), want) << text;
}

TEST(ParseHttpUrl, RejectsWhatTheStandardRejects) {
  for (const char* text :
       {"", "   ", "not a url", "ftp://h/", "file:///etc/passwd", "http://", "http:///",
        "http://?x", "http://exa mple.com/", "http://exa%20mple.com/", "http://ex^ample/",
        "http://h|x/", "http://h%/", "http://h:99999/", "http://h:8x/", "http://h:1:2/",
        "http://user@/x", "http://[::1/", "http://[::1]x/"}) {
    EXPECT_EQ(parse_http_url(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace brindlex
