#pragma once

// Readers of ripgrep's output, fed as it arrives.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brindlex {

// Reads the output of a content run as it arrives. With --null each hit is "{path}\0{line
// number}:{text}\n", so a path comes back whole whatever it holds (":", a line feed). A
// record whose number is not a decimal number is skipped; text that is not UTF-8 gets U+FFFD.
class RipgrepContentReader {
 public:
  struct Hit {
    std::string path;
    std::uint64_t line_number = 0;
    std::string text;  // the line as printed, a CR at its end removed, not trimmed
  };
  explicit RipgrepContentReader(std::function<void(Hit)> on_hit);
  void feed(std::string_view chunk);
  // The output has ended: a last record without its line feed still counts.
  void finish();

 private:
  void take(std::string_view record);
  std::function<void(Hit)> on_hit_;
  std::string pending_;
  std::size_t scanned_ = 0;  // pending_ holds no NUL before this, or no line feed after it
};

// Reads the output of a file-list run (--files --null): every path followed by a NUL, taken
// exactly as listed; empty ones are skipped.
class RipgrepFileListReader {
 public:
  explicit RipgrepFileListReader(std::function<void(std::string)> on_path);
  void feed(std::string_view chunk);
  void finish();

 private:
  void take(std::string_view path);
  std::function<void(std::string)> on_path_;
  std::string pending_;
};

}  // namespace brindlex
