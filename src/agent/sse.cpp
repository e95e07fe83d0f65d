#include "agent/sse.h"

#include "base/text.h"

namespace brindlex {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<std::uint64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

SseParser::SseParser(std::size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}

Status SseParser::feed(std::string_view bytes, const EventFn& on_event) {
  if (failed_) return fail(failure_);
  if (at_start_) {
    // The byte order mark may itself arrive in pieces.
    const std::size_t wanted = kByteOrderMark.size() - bom_prefix_.size();
    bom_prefix_.append(bytes.substr(0, wanted));
    bytes.remove_prefix(std::min(wanted, bytes.size()));
    if (bom_prefix_.size() < kByteOrderMark.size() &&
        kByteOrderMark.substr(0, bom_prefix_.size()) == bom_prefix_)
      return {};
    at_start_ = false;
    std::string head = std::move(bom_prefix_);
    bom_prefix_.clear();
    if (head != kByteOrderMark) {
      Status status = feed(head, on_event);
      if (!status) return status;
    }
  }
  while (!bytes.empty()) {
    if (after_cr_) {
      after_cr_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      if (line_.size() + bytes.size() > max_event_bytes_) {
        line_.clear();
        return stop("line");
      }
      line_.append(bytes);
      break;
    }
    // The bound holds wherever the line's end falls, in this piece or a later one.
    if (line_.size() + end > max_event_bytes_) {
      line_.clear();
      return stop("line");
    }
    after_cr_ = bytes[end] == '\r';
    if (line_.empty()) {
      take_line(bytes.substr(0, end), on_event);
    } else {
      line_.append(bytes.substr(0, end));
      std::string line = std::move(line_);
      line_.clear();
      take_line(line, on_event);
    }
    bytes.remove_prefix(end + 1);
    if (data_.size() > max_event_bytes_) {
      data_.clear();
      return stop("event");
    }
  }
  return {};
}

Status SseParser::stop(std::string_view what) {
  failed_ = true;
  failure_ = "event stream " + std::string(what) + " longer than " +
             std::to_string(max_event_bytes_) + " bytes";
  return fail(failure_);
}

void SseParser::take_line(std::string_view raw, const EventFn& on_event) {
  if (raw.empty()) {
    if (has_data_) {
      SseEvent event{std::move(type_), std::move(data_), last_id_, retry_};
      on_event(event);
    }
    type_.clear();
    data_.clear();
    has_data_ = false;
    retry_.reset();
    return;
  }
  if (raw.front() == ':') return;  // a comment
  std::string lossy;
  std::string_view line = raw;
  if (!is_valid_utf8(raw)) {
    lossy = to_text_lossy(raw);
    line = lossy;
  }
  std::string_view field = line;
  std::string_view value;
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    type_.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (field == "retry") {
    if (auto digits = parse_digits(value)) retry_ = digits;
  }
}

}  // namespace brindlex
