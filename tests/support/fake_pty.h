#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pty.h"

namespace brindlex::testing {

// A latch that opens once and stays open.
class Gate {
 public:
  void open();
  bool is_open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// One read of a scripted terminal: after delay, these bytes (split over several reads when
// the reader asks for less), or a failure.
struct ReadStep {
  std::chrono::milliseconds delay{0};
  std::string bytes;
  bool fails = false;
};

// Plays its steps; then, when it has a gate, waits for the gate before reporting the end.
class FakePtyReader : public PtyReader {
 public:
  explicit FakePtyReader(std::vector<ReadStep> steps, std::shared_ptr<Gate> end_gate = nullptr);
  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  std::vector<ReadStep> steps_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;  // bytes of steps_[next_] already handed out
  std::shared_ptr<Gate> end_gate_;
};

// What a fake terminal saw, shared between the system, its handles and the test.
struct FakePtyLog {
  std::mutex mutex;
  std::string written;
  std::vector<PtySize> resizes;
  int kills = 0;
  int waits = 0;
  std::vector<std::string> programs;
};

// A terminal system whose steps can be made to fail. Its children end their terminal's output
// (open the gate of its readers) when killed, as a real terminal's do.
class FakePtySystem : public PtySystem {
 public:
  std::optional<std::string> open_error;
  std::optional<std::string> spawn_error;
  std::optional<std::string> reader_error;
  std::optional<std::string> writer_error;
  std::optional<std::uint32_t> child_pid;  // nothing: no kill program is run
  std::shared_ptr<FakePtyLog> log = std::make_shared<FakePtyLog>();

  Result<PtyPair> open(PtySize size) override;
};

}  // namespace brindlex::testing
