// RingSpace and PageFlow, driven by the input's bytes, against small models of their own.
// The ring: what it hands out lies inside it, is aligned for UTF-16 and never overlaps a
// batch still out, and an empty ring takes any batch that fits it. The flow: batches hold the
// queue's entries in order, as many as fit the batch bound (one larger entry alone), at most
// max_in_flight out; acknowledgements from before a reset change nothing; a page that has
// run nothing for stall_after while something is out is stalled and its events dropped.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gtk/page_flow.h"
#include "gtk/ring_space.h"

namespace {

using namespace brindlex;

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  std::size_t number(std::size_t below) {
    const std::size_t value = std::size_t{next()} << 8 | next();
    return below == 0 ? 0 : value % below;
  }
};

[[noreturn]] void wrong(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void run_ring(Bytes& in) {
  const std::size_t capacity = 16 + in.number(4096);
  RingSpace ring(capacity);
  std::vector<std::pair<std::size_t, std::size_t>> held;  // offset, bytes
  while (in.more()) {
    const std::uint8_t op = in.next() % 4;
    if (op <= 1) {
      const std::size_t bytes = 1 + in.number(capacity + 8);
      const std::optional<std::size_t> offset = ring.reserve(bytes);
      if (!offset) {
        if (held.empty() && bytes <= capacity) wrong("an empty ring refuses a batch that fits");
        continue;
      }
      if (*offset % alignof(char16_t) != 0) wrong("an offset not aligned for UTF-16");
      if (*offset > capacity || bytes > capacity - *offset) wrong("a batch past the ring's end");
      for (const auto& [start, length] : held)
        if (*offset < start + length && start < *offset + bytes) wrong("two batches overlap");
      held.emplace_back(*offset, bytes);
    } else if (op == 2 && !held.empty()) {
      const std::size_t which = in.number(held.size());
      ring.release(held[which].first);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
    } else if (op == 3 && in.next() % 8 == 0) {
      ring.clear();
      held.clear();
    } else if (op == 3) {
      ring.release(capacity + 1 + in.number(100));  // no batch of ours: nothing changes
    }
  }
}

struct ModelBatch {
  std::vector<std::size_t> sizes;
  std::size_t bytes = 0;
  std::uint64_t generation = 0;
  PageFlow::Batch real;
};

void run_flow(Bytes& in) {
  DeliveryLimits limits;
  limits.batch_bytes = 1 + in.number(300);
  limits.max_in_flight = 1 + static_cast<int>(in.next() % 4);
  limits.stall_after = std::chrono::milliseconds(1 + in.number(100));
  PageFlow flow(limits);
  PageFlow::Clock::time_point now{};
  std::uint64_t generation = 0;
  std::deque<std::size_t> queued;  // entry sizes; each entry's text is its serial number
  std::deque<std::uint64_t> serials;
  std::uint64_t next_serial = 0, expected_serial = 0;
  std::vector<ModelBatch> out;         // handed and not run, this generation
  std::vector<PageFlow::Batch> stale;  // handed before a reset
  bool stalled = false;
  std::size_t dropped = 0;
  PageFlow::Clock::time_point last_progress{};

  const auto check = [&] {
    std::size_t queued_bytes = 0, out_bytes = 0;
    for (std::size_t s : queued) queued_bytes += s;
    for (const ModelBatch& b : out) out_bytes += b.bytes;
    if (flow.in_flight() != static_cast<int>(out.size())) wrong("in-flight count differs");
    if (flow.stalled() != stalled) wrong("stalled differs");
    if (flow.backlog() != (stalled ? 0 : queued_bytes + out_bytes)) wrong("backlog differs");
    if (flow.dropped_events() != dropped) wrong("dropped count differs");
  };
  while (in.more()) {
    const std::uint8_t op = in.next() % 6;
    if (op == 0 || op == 1) {
      // An entry whose text names its serial, padded to its size.
      const std::size_t bytes = 8 + in.number(limits.batch_bytes + 40);
      std::string text = std::to_string(next_serial);
      text.resize(bytes, ' ');
      flow.queue(std::make_shared<const std::string>(text));
      if (stalled) {
        ++dropped;
      } else {
        queued.push_back(bytes);
        serials.push_back(next_serial);
      }
      ++next_serial;
    } else if (op == 2) {
      std::optional<PageFlow::Batch> batch = flow.next(now);
      const bool may =
          !queued.empty() && !stalled && static_cast<int>(out.size()) < limits.max_in_flight;
      if (batch.has_value() != may) wrong("next gives a batch when it may not, or none");
      if (!batch) continue;
      ModelBatch model;
      while (!queued.empty() &&
             (model.sizes.empty() || model.bytes + queued.front() <= limits.batch_bytes)) {
        model.bytes += queued.front();
        model.sizes.push_back(queued.front());
        queued.pop_front();
      }
      if (batch->entries.size() != model.sizes.size() || batch->bytes != model.bytes)
        wrong("a batch takes other than what fits the bound");
      for (const auto& entry : batch->entries) {
        if (std::stoull(*entry) != serials.front()) wrong("entries out of order");
        if (serials.front() < expected_serial) wrong("an entry handed twice");
        expected_serial = serials.front() + 1;
        serials.pop_front();
      }
      if (out.empty()) last_progress = now;
      model.generation = generation;
      model.real = std::move(*batch);
      out.push_back(std::move(model));
    } else if (op == 3 && !out.empty()) {
      const std::size_t which = in.number(out.size());
      flow.ran(out[which].real, now);
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(which));
      last_progress = now;
      stalled = false;
    } else if (op == 3 && !stale.empty()) {
      flow.ran(stale.back(), now);  // from the page before: changes nothing
      stale.pop_back();
    } else if (op == 4) {
      now += std::chrono::milliseconds(in.number(60));
      const bool stalls = !stalled && !out.empty() && now - last_progress >= limits.stall_after;
      if (flow.check_stall(now) != stalls) wrong("check_stall differs");
      if (stalls) {
        stalled = true;
        dropped += queued.size();
        queued.clear();
        serials.clear();
      }
    } else if (op == 5 && in.next() % 4 == 0) {
      flow.reset();
      ++generation;
      for (ModelBatch& b : out) stale.push_back(std::move(b.real));
      out.clear();
      queued.clear();
      serials.clear();
      stalled = false;
    }
    check();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Bytes in{data + 1, size - 1};
  if (data[0] % 2 == 0)
    run_ring(in);
  else
    run_flow(in);
  return 0;
}
