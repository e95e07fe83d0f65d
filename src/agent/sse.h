#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brindlex {

// One event of a server-sent event stream.
struct SseEvent {
  std::string type;                    // the "event" field; empty when the event named none
  std::string data;                    // the data lines, joined with line feeds
  std::string id;                      // the last event id seen in the stream so far
  std::optional<std::uint64_t> retry;  // a "retry" field of digits alone, when the event had one
};

// Reads a byte stream in the event stream format of the HTML standard, in pieces as they
// arrive: a byte order mark at the very start is dropped; lines end in CR, LF or CR LF, also
// when the two halves of a CR LF arrive in different pieces; lines that begin with a colon are
// comments; one space after a field's colon is removed; the data lines of one event are
// joined with line feeds; an event without data is not delivered. Text that is not valid
// UTF-8 is read with U+FFFD in place of each bad sequence. Whatever follows the last blank
// line when the stream ends is dropped, as the standard asks.
class SseParser {
 public:
  using EventFn = std::function<void(SseEvent&)>;

  // max_event_bytes bounds one line and the data gathered for one event.
  explicit SseParser(std::size_t max_event_bytes = kDefaultMaxEventBytes);

  // Feeds the next piece of the stream; on_event is called for each event completed by it.
  // Fails, and stays failed with the same text, once a line or an event grows beyond the
  // bound: "event stream line longer than {bound} bytes" or "event stream event longer than
  // {bound} bytes".
  Status feed(std::string_view bytes, const EventFn& on_event);

  static constexpr std::size_t kDefaultMaxEventBytes = 8 * 1024 * 1024;

 private:
  void take_line(std::string_view line, const EventFn& on_event);
  // Fails for good: a line or an event ("what") went beyond the bound.
  Status stop(std::string_view what);

  std::size_t max_event_bytes_;
  bool at_start_ = true;    // nothing but a possible byte order mark read yet
  std::string bom_prefix_;  // the first bytes while they may still be a byte order mark
  bool after_cr_ = false;   // the last piece ended in CR: a leading LF belongs to it
  bool failed_ = false;
  std::string failure_;
  std::string line_;  // the unfinished line
  std::string data_;
  bool has_data_ = false;
  std::string type_;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
};

}  // namespace brindlex
