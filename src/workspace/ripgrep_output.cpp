#include "workspace/ripgrep_output.h"

#include <climits>
#include <utility>

#include "base/text.h"

namespace brindlex {
namespace {

bool is_decimal_number(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

}  // namespace

RipgrepContentReader::RipgrepContentReader(std::function<void(Hit)> on_hit)
    : on_hit_(std::move(on_hit)) {}

void RipgrepContentReader::feed(std::string_view chunk) {
  pending_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = pending_.find('\0', std::max(start, scanned_));
    if (nul == std::string::npos) {
      scanned_ = pending_.size();
      break;
    }
    const std::size_t end = pending_.find('\n', nul + 1);
    if (end == std::string::npos) {
      scanned_ = nul;
      break;
    }
    take(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
    scanned_ = start;
  }
  pending_.erase(0, start);
  scanned_ -= start;
}

void RipgrepContentReader::finish() {
  if (pending_.find('\0') != std::string::npos) take(pending_);
  pending_.clear();
  scanned_ = 0;
}

void RipgrepContentReader::take(std::string_view record) {
  // "{path}\0{line number}:{text}": the path ends at its NUL, the number at the first ":".
  const std::size_t nul = record.find('\0');
  const std::string_view rest = record.substr(nul + 1);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  std::uint64_t number = 0;
  if (!is_decimal_number(rest.substr(0, colon), number)) return;
  Hit hit;
  hit.path = to_text_lossy(record.substr(0, nul));
  if (hit.path.empty()) return;
  hit.line_number = number;
  std::string_view text = rest.substr(colon + 1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  hit.text = to_text_lossy(text);
  on_hit_(std::move(hit));
}

RipgrepFileListReader::RipgrepFileListReader(std::function<void(std::string)> on_path)
    : on_path_(std::move(on_path)) {}

void RipgrepFileListReader::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t nul = chunk.find('\0');
    if (nul == std::string_view::npos) {
      pending_.append(chunk);
      return;
    }
    if (pending_.empty()) {
      take(chunk.substr(0, nul));
    } else {
      pending_.append(chunk.substr(0, nul));
      take(pending_);
      pending_.clear();
    }
    chunk.remove_prefix(nul + 1);
  }
}

void RipgrepFileListReader::finish() {
  take(pending_);
  pending_.clear();
}

void RipgrepFileListReader::take(std::string_view path) {
  // The name exactly as listed: spaces and line feeds are part of it.
  if (path.empty()) return;
  on_path_(to_text_lossy(path));
}

}  // namespace brindlex
