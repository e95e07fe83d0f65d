#include "fake_pty.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace brindlex::testing {

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Gate::is_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
}

FakePtyReader::FakePtyReader(std::vector<ReadStep> steps, std::shared_ptr<Gate> end_gate)
    : steps_(std::move(steps)), end_gate_(std::move(end_gate)) {}

Result<std::size_t> FakePtyReader::read(char* buffer, std::size_t size) {
  if (next_ >= steps_.size()) {
    if (end_gate_) end_gate_->wait();
    return std::size_t{0};
  }
  ReadStep& step = steps_[next_];
  if (offset_ == 0 && step.delay.count() > 0) std::this_thread::sleep_for(step.delay);
  if (step.fails) {
    ++next_;
    return fail("Input/output error (os error 5)");
  }
  const std::size_t n = std::min(size, step.bytes.size() - offset_);
  std::memcpy(buffer, step.bytes.data() + offset_, n);
  offset_ += n;
  if (offset_ >= step.bytes.size()) ++next_, offset_ = 0;
  return n;
}

namespace {

class FakeWriter : public PtyWriter {
 public:
  explicit FakeWriter(std::shared_ptr<FakePtyLog> log) : log_(std::move(log)) {}
  Status write_all(std::string_view bytes) override {
    std::lock_guard lock(log_->mutex);
    log_->written.append(bytes);
    return {};
  }
  Status flush() override { return {}; }
  void cancel() override {}

 private:
  std::shared_ptr<FakePtyLog> log_;
};

class FakeChild : public PtyChild {
 public:
  FakeChild(std::shared_ptr<FakePtyLog> log, std::shared_ptr<Gate> gate,
            std::optional<std::uint32_t> pid)
      : log_(std::move(log)), gate_(std::move(gate)), pid_(pid) {}
  std::optional<std::uint32_t> pid() override { return pid_; }
  Status kill() override {
    {
      std::lock_guard lock(log_->mutex);
      ++log_->kills;
    }
    gate_->open();
    return {};
  }
  Status wait() override {
    std::lock_guard lock(log_->mutex);
    ++log_->waits;
    return {};
  }

 private:
  std::shared_ptr<FakePtyLog> log_;
  std::shared_ptr<Gate> gate_;
  std::optional<std::uint32_t> pid_;
};

class FakeMaster : public PtyMaster {
 public:
  FakeMaster(const FakePtySystem& system, std::shared_ptr<Gate> gate)
      : reader_error_(system.reader_error),
        writer_error_(system.writer_error),
        log_(system.log),
        gate_(std::move(gate)) {}
  Result<std::unique_ptr<PtyReader>> clone_reader() override {
    if (reader_error_) return fail(*reader_error_);
    return std::unique_ptr<PtyReader>(
        std::make_unique<FakePtyReader>(std::vector<ReadStep>{}, gate_));
  }
  Result<std::unique_ptr<PtyWriter>> take_writer() override {
    if (writer_error_) return fail(*writer_error_);
    return std::unique_ptr<PtyWriter>(std::make_unique<FakeWriter>(log_));
  }
  Status resize(PtySize size) override {
    std::lock_guard lock(log_->mutex);
    log_->resizes.push_back(size);
    return fail("resize refused");  // replies must not depend on it
  }

 private:
  std::optional<std::string> reader_error_;
  std::optional<std::string> writer_error_;
  std::shared_ptr<FakePtyLog> log_;
  std::shared_ptr<Gate> gate_;
};

class FakeSecondary : public PtySecondary {
 public:
  FakeSecondary(const FakePtySystem& system, std::shared_ptr<Gate> gate)
      : spawn_error_(system.spawn_error),
        pid_(system.child_pid),
        log_(system.log),
        gate_(std::move(gate)) {}
  Result<std::unique_ptr<PtyChild>> spawn(const PtyCommand& command) override {
    if (spawn_error_) return fail(*spawn_error_);
    {
      std::lock_guard lock(log_->mutex);
      log_->programs.push_back(command.program);
    }
    return std::unique_ptr<PtyChild>(std::make_unique<FakeChild>(log_, gate_, pid_));
  }

 private:
  std::optional<std::string> spawn_error_;
  std::optional<std::uint32_t> pid_;
  std::shared_ptr<FakePtyLog> log_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace

Result<PtyPair> FakePtySystem::open(PtySize) {
  if (open_error) return fail(*open_error);
  auto gate = std::make_shared<Gate>();
  return PtyPair{std::make_unique<FakeMaster>(*this, gate),
                 std::make_unique<FakeSecondary>(*this, gate)};
}

}  // namespace brindlex::testing
