#include "gtk/literal_json.h"

#include <cstring>
#include <vector>

namespace brindlex {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A strict reader of one JSON value that only says whether it is one. Iterative, so that
// nesting costs no stack.
class JsonChecker {
 public:
  JsonChecker(std::string_view text, std::size_t max_depth)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        max_depth_(max_depth) {}

  bool run() {
    skip_space();
    if (!value()) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  // A string; escaped tells whether it had an escape.
  bool string(bool& escaped) {
    escaped = false;
    ++p_;  // the opening quote
    for (;;) {
      // Plain bytes first: the body of terminal text is nearly all of them.
      while (p_ < end_ && *p_ >= 0x20 && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ == end_ || *p_ < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      escaped = true;
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p_;
          break;
        case 'u':
          if (end_ - p_ < 5) return false;
          for (int i = 1; i <= 4; ++i)
            if (!is_hex(p_[i])) return false;
          p_ += 5;
          break;
        default:
          return false;
      }
    }
  }

  bool number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (is_digit(*p_)) {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    return true;
  }

  bool word(const char* w) {
    const std::size_t n = std::strlen(w);
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }

  // A member name and its colon; refuses a name that a script reads otherwise.
  bool member_name() {
    if (p_ == end_ || *p_ != '"') return false;
    const unsigned char* start = p_;
    bool escaped = false;
    if (!string(escaped) || escaped) return false;
    constexpr std::string_view kProto = "\"__proto__\"";
    if (std::string_view(reinterpret_cast<const char*>(start), p_ - start) == kProto) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_space();
    return true;
  }

  bool value() {
    std::vector<char> open;  // '{' or '['
    for (;;) {
      // One value.
      if (p_ == end_) return false;
      bool escaped = false;
      switch (*p_) {
        case '{':
        case '[': {
          if (open.size() >= max_depth_) return false;
          const char kind = static_cast<char>(*p_);
          ++p_;
          skip_space();
          const char close = kind == '{' ? '}' : ']';
          if (p_ < end_ && *p_ == close) {
            ++p_;
            break;  // empty: a complete value
          }
          open.push_back(kind);
          if (kind == '{' && !member_name()) return false;
          continue;  // the first element
        }
        case '"':
          if (!string(escaped)) return false;
          break;
        case 't':
          if (!word("true")) return false;
          break;
        case 'f':
          if (!word("false")) return false;
          break;
        case 'n':
          if (!word("null")) return false;
          break;
        default:
          if (!number()) return false;
      }
      // After a complete value: close containers, or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        if (p_ == end_) return false;
        const char kind = open.back();
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (kind == '{' && !member_name()) return false;
          break;
        }
        if (*p_ != (kind == '{' ? '}' : ']')) return false;
        ++p_;
        open.pop_back();
      }
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
  std::size_t max_depth_;
};

}  // namespace

bool is_literal_json(std::string_view text, std::size_t max_depth) {
  return JsonChecker(text, max_depth).run();
}

}  // namespace brindlex
