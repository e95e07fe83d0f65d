#include "gtk/page_delivery.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "gtk/page_api.h"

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

void append_event_entry(std::string& script, std::string_view name, std::string_view payload) {
  script += '[';
  append_json_string(script, name);
  script += ',';
  if (is_literal_json(payload)) {
    // JSON text is a script expression that builds the same value with the same key order,
    // so the page needs no second parse.
    script += payload;
    script += ']';
  } else {
    append_json_string(script, payload);
    script += ",1]";
  }
}

void append_reply_entry(std::string& script, double call_id, bool ok, std::string_view text) {
  // The page looks its call up by the number it sent: a whole id that a double holds exactly
  // is written as an integer, any other in the shortest form that reads back as the same
  // double. An id that is no number (none comes from JSON) settles nothing and is null.
  constexpr double kExactWhole = 9007199254740992.0;  // 2^53
  char id[32];
  char* id_end = id;
  if (!std::isfinite(call_id))
    id_end = std::copy_n("null", 4, id);
  else if (std::trunc(call_id) == call_id && std::fabs(call_id) <= kExactWhole)
    id_end = std::to_chars(id, id + sizeof id, static_cast<long long>(call_id)).ptr;
  else
    id_end = std::to_chars(id, id + sizeof id, call_id).ptr;
  script += '[';
  script.append(id, id_end);
  if (ok && is_literal_json(text)) {
    script += ",0,";
    script += text;
  } else {
    script += ok ? ",1," : ",2,";
    append_json_string(script, text);
  }
  script += ']';
}

std::string delivery_script(const std::vector<std::shared_ptr<const std::string>>& entries) {
  std::size_t size = 64;
  for (const auto& entry : entries) size += entry->size() + 1;
  std::string script;
  script.reserve(size);
  // A bare call and nothing else: the engine keeps far less of each script's text alive
  // than with a guard ("sink && sink(...)") or a trailing statement, measured at about a
  // third of the web process's growth during a flood. A page without the sink (one the
  // shell does not serve) throws, and the completion is the acknowledgement all the same.
  script += "window.";
  script += kPageEventSink;
  script += "([";
  bool first = true;
  for (const auto& entry : entries) {
    if (!first) script += ',';
    first = false;
    script += *entry;
  }
  // The sink returns nothing, so the value that travels back with the completion is small.
  script += "])";
  return script;
}

namespace {

char16_t* write_utf16(std::string_view text, char16_t* out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      *out++ = byte;
      ++pos;
      continue;
    }
    const char32_t value = next_code_point(text, pos);
    if (value > 0xFFFF) {
      *out++ = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(value);
    }
  }
  return out;
}

}  // namespace

BatchLayout layout_batch(const std::vector<std::shared_ptr<const std::string>>& entries) {
  // The brackets and the commas between entries, then the entries.
  std::size_t bytes = 2 + (entries.empty() ? 0 : entries.size() - 1);
  bool ascii = true;
  for (const auto& entry : entries) {
    bytes += entry->size();
    ascii = ascii && is_ascii(*entry);
  }
  // As UTF-16, no byte of UTF-8 makes more than one code unit (a four-byte character makes
  // two), so twice the bytes is room enough.
  return ascii ? BatchLayout{false, bytes + 1} : BatchLayout{true, bytes * 2};
}

std::size_t write_batch(const std::vector<std::shared_ptr<const std::string>>& entries, bool utf16,
                        char* out) {
  if (!utf16) {
    char* start = out;
    *out++ = '[';
    bool first = true;
    for (const auto& entry : entries) {
      if (!first) *out++ = ',';
      first = false;
      std::memcpy(out, entry->data(), entry->size());
      out += entry->size();
    }
    *out++ = ']';
    *out = '\0';
    return static_cast<std::size_t>(out - start);
  }
  // The memory is aligned for UTF-16 (a ring offset, or a mapping of its own).
  auto* start = reinterpret_cast<char16_t*>(out);
  char16_t* units = start;
  *units++ = u'[';
  bool first = true;
  for (const auto& entry : entries) {
    if (!first) *units++ = u',';
    first = false;
    units = write_utf16(*entry, units);
  }
  *units++ = u']';
  return static_cast<std::size_t>(units - start);
}

bool RingSpace::is_free(std::size_t offset, std::size_t bytes) const {
  if (offset > capacity_ || bytes > capacity_ - offset) return false;
  for (const auto& [start, length] : held_)
    if (offset < start + length && start < offset + bytes) return false;
  return true;
}

std::optional<std::size_t> RingSpace::reserve(std::size_t bytes) {
  if (held_.empty()) next_ = 0;
  for (const std::size_t offset : {next_, std::size_t{0}}) {
    if (!is_free(offset, bytes)) continue;
    held_.emplace_back(offset, bytes);
    next_ = (offset + bytes + 7) & ~std::size_t{7};
    return offset;
  }
  return std::nullopt;
}

void RingSpace::release(std::size_t offset) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->first != offset) continue;
    held_.erase(it);
    return;
  }
}

void RingSpace::clear() {
  held_.clear();
  next_ = 0;
}

void PageFlow::queue(Entry entry) {
  if (stalled_) {
    ++dropped_;
    return;
  }
  queued_bytes_ += entry->size();
  queue_.push_back(std::move(entry));
}

std::optional<PageFlow::Batch> PageFlow::next(Clock::time_point now) {
  if (queue_.empty() || stalled_ || in_flight_ >= limits_.max_in_flight) return std::nullopt;
  Batch batch;
  batch.generation = generation_;
  while (!queue_.empty() &&
         (batch.entries.empty() || batch.bytes + queue_.front()->size() <= limits_.batch_bytes)) {
    batch.bytes += queue_.front()->size();
    batch.entries.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  queued_bytes_ -= batch.bytes;
  if (in_flight_ == 0) last_progress_ = now;
  ++in_flight_;
  in_flight_bytes_ += batch.bytes;
  return batch;
}

void PageFlow::ran(const Batch& batch, Clock::time_point now) {
  if (batch.generation != generation_) return;
  --in_flight_;
  in_flight_bytes_ -= batch.bytes;
  last_progress_ = now;
  stalled_ = false;
}

bool PageFlow::check_stall(Clock::time_point now) {
  if (stalled_ || in_flight_ == 0 || now - last_progress_ < limits_.stall_after) return false;
  stalled_ = true;
  dropped_ += queue_.size();
  queue_.clear();
  queued_bytes_ = 0;
  return true;
}

void PageFlow::reset() {
  queue_.clear();
  queued_bytes_ = 0;
  in_flight_ = 0;
  in_flight_bytes_ = 0;
  stalled_ = false;
  ++generation_;
}

void DeliveryGate::add_pending(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  pending_ += bytes;
}

void DeliveryGate::remove_pending(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  pending_ -= bytes < pending_ ? bytes : pending_;
  settle(lock);
}

void DeliveryGate::set_page_backlog(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  backlog_ = bytes;
  settle(lock);
}

void DeliveryGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  settle(lock);
}

bool DeliveryGate::behind() {
  std::lock_guard lock(mutex_);
  return behind_locked();
}

void DeliveryGate::wait() {
  std::unique_lock lock(mutex_);
  open_.wait(lock, [this] { return !behind_locked(); });
}

bool DeliveryGate::ready_or_notify(std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  if (!behind_locked()) return true;
  resumes_.push_back(std::move(resume));
  return false;
}

void DeliveryGate::settle(std::unique_lock<std::mutex>& lock) {
  if (behind_locked()) return;
  std::vector<std::function<void()>> resumes;
  resumes.swap(resumes_);
  lock.unlock();
  open_.notify_all();
  for (auto& resume : resumes) resume();
}

}  // namespace brindlex
