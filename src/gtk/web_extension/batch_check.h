#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "shell/page_protocol.h"

// Which batches the web process extension runs: only those for the document it holds the ring
// for, and only text that lies wholly inside the memory it came in. Kept apart from the
// extension so that the rule is tested without a web process.
namespace brindlex::page_messages {

using page_protocol::BatchEncoding;

struct BatchPlace {
  BatchEncoding encoding = BatchEncoding::Ascii;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // code units (UTF-16) or bytes (ASCII)
  std::uint64_t generation = 0;
};

enum class BatchVerdict {
  Run,
  OtherPage,   // for a document that is not the one the page shows now: dropped
  OutOfBounds  // not inside the memory (or misaligned for UTF-16): dropped
};

// Whether the page still shows the document it had when it was given the ring.
enum class RingDocument { Shown, Replaced };

// ring_generation: the generation the page's ring was given for, none before it has one.
inline BatchVerdict check_batch(const BatchPlace& batch, std::size_t memory_size,
                                std::optional<std::uint64_t> ring_generation,
                                RingDocument document) {
  if (!ring_generation || *ring_generation != batch.generation || document != RingDocument::Shown)
    return BatchVerdict::OtherPage;
  const bool utf16 = batch.encoding == BatchEncoding::Utf16;
  const std::uint64_t unit = utf16 ? 2 : 1;
  if (batch.offset > memory_size || batch.length > (memory_size - batch.offset) / unit ||
      (utf16 && batch.offset % 2 != 0))
    return BatchVerdict::OutOfBounds;
  return BatchVerdict::Run;
}

}  // namespace brindlex::page_messages
