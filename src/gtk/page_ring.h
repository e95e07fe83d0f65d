#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "gtk/ring_space.h"

namespace brindlex {

// Memory that the shell shares with a web process: a sealed-size memfd mapped for writing.
class SharedMemory {
 public:
  // Null when the memory cannot be made.
  static std::optional<SharedMemory> create(std::size_t bytes, const char* name);

  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&&) = delete;
  SharedMemory(const SharedMemory&) = delete;
  ~SharedMemory();

  int fd() const { return fd_.get(); }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  SharedMemory(UniqueFd fd, char* data, std::size_t size)
      : fd_(std::move(fd)), data_(data), size_(size) {}

  UniqueFd fd_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// How a page gets its events: through the web process extension, from a ring the two share,
// once the extension has mapped it; as scripts when the extension is not there.
struct PageRing {
  // Room for the two batches that may be out (a batch of 256 KB takes at most 512 KB as
  // UTF-16), with space to spare for the wrap; a larger batch goes in memory of its own.
  static constexpr std::size_t kBytes = 2 << 20;

  enum class State {
    Unasked,   // the current page has not been given the ring
    Starting,  // given, no answer yet: nothing goes to the page until it answers
    Ready,     // the extension holds it
    Scripts,   // the extension is not there: events go as scripts
  };
  State state = State::Unasked;
  std::uint64_t generation = 0;  // of the page flow the state is for
  std::chrono::steady_clock::time_point since{};
  std::optional<SharedMemory> memory;
  RingSpace space{kBytes};
};

// The folder that holds the shell's web process extension, or empty when there is none: the
// build folder's for a program that runs from the build folder, else the package's, beside
// the program's own folder (bin/../lib/brindlex-desktop/web-extension).
std::string web_extension_folder();

}  // namespace brindlex
