#pragma once

#include <chrono>
#include <cstddef>

namespace brindlex {

// How events reach a page and how far a page may fall behind. The shell hands a page its
// events in batches, through the web process extension (page_ring.h) or as scripts; the
// completion of each batch says the page has run it, which is what the page's backlog is
// measured by.
struct DeliveryLimits {
  // A page with this much queued or not yet run is behind: producers that can wait do.
  // Two batches: one the page runs while the next waits. A small event waits behind at most
  // this much of a flood; measured, 768 KB gave one window 2 % more and a small event to a
  // second window 40 % longer at the 95th percentile.
  std::size_t behind_bytes = 512 << 10;
  // The most one batch takes of a page's queue (one event larger than this goes alone).
  std::size_t batch_bytes = 256 << 10;
  // Batches handed to a page and not yet run; more only add latency.
  int max_in_flight = 2;
  // A page that has run nothing for this long while batches wait for it is stalled: its
  // events are dropped, for it alone, until it answers again.
  std::chrono::milliseconds stall_after{5000};
};

}  // namespace brindlex
