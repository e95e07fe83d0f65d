// is_literal_json against nlohmann's JSON reader, both ways: what it accepts must be JSON
// nested no deeper than the bound with no member named "__proto__"; JSON that is within the
// bound, names no "__proto__" and holds no escape (so none in a member name) must be
// accepted. The first byte picks the bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "gtk/literal_json.h"

namespace {

// What the reader saw: the deepest nesting and whether a member was named "__proto__".
struct Shape : nlohmann::json_sax<nlohmann::json> {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool proto = false;
  bool overflow = false;

  bool open() {
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& name) override {
    proto = proto || name == "__proto__";
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // A number beyond a double is JSON that nlohmann refuses; a script reads it as Infinity,
    // as JSON.parse does.
    overflow = e.id == 406;
    return false;
  }
};

// An escaped UTF-16 surrogate: JSON's grammar and a script take it, nlohmann refuses it.
bool has_surrogate_escape(std::string_view text) {
  for (std::size_t i = 0; i + 3 < text.size(); ++i)
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[i + 3]) != std::string_view::npos)
      return true;
  return false;
}

[[noreturn]] void differs(const char* how, std::size_t bound) {
  std::fprintf(stderr, "is_literal_json (bound %zu) %s\n", bound, how);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindlex;
  if (size == 0) return 0;
  static constexpr std::size_t kBounds[] = {1, 2, 3, 5, 8, 32, 256, 256};
  const std::size_t bound = kBounds[data[0] % 8];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool literal = is_literal_json(text, bound);
  // The entries it judges are valid UTF-8 (nlohmann checks that, the checker does not), and
  // nlohmann reads a NUL byte as the end of its input.
  if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return 0;
  Shape shape;
  const bool json = nlohmann::json::sax_parse(text, &shape);
  if (literal) {
    if (!json && !shape.overflow && !has_surrogate_escape(text))
      differs("accepts what is not JSON", bound);
    if (json && shape.deepest > bound) differs("accepts nesting beyond its bound", bound);
    if (json && shape.proto) differs("accepts a member named __proto__", bound);
  } else if (json && shape.deepest <= bound && !shape.proto &&
             text.find('\\') == std::string_view::npos) {
    differs("refuses plain JSON", bound);
  }
  return 0;
}
