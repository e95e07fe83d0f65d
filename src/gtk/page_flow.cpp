#include "gtk/page_flow.h"

#include <utility>

namespace brindlex {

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

}  // namespace brindlex
