// The rule by which the web process extension runs a batch: only for the document it holds the
// ring for, and only text wholly inside its memory.
#include "gtk/web_extension/batch_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace brindlex::page_messages {
namespace {

constexpr std::size_t kMemory = 1024;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Case {
  const char* what;
  BatchPlace batch;
  std::optional<std::uint64_t> ring_generation;
  bool same_document;
  BatchVerdict want;
};

TEST(BatchCheck, RunsOnlyTheCurrentDocumentsBatchesInsideTheMemory) {
  const Case cases[] = {
      {"a batch of the page's generation", {false, 0, 100, 7}, 7, true, BatchVerdict::Run},
      {"ASCII up to the last byte", {false, 1000, 24, 7}, 7, true, BatchVerdict::Run},
      {"UTF-16 up to the last unit", {true, 1000, 12, 7}, 7, true, BatchVerdict::Run},
      // A batch written for the page this one replaced, still queued when the new one came.
      {"an older generation", {false, 0, 100, 6}, 7, true, BatchVerdict::OtherPage},
      {"a newer generation", {false, 0, 100, 8}, 7, true, BatchVerdict::OtherPage},
      // The document changed in the web process before the shell gave the new one its ring.
      {"the same generation in a new document",
       {false, 0, 100, 7},
       7,
       false,
       BatchVerdict::OtherPage},
      {"before any ring", {false, 0, 100, 0}, std::nullopt, true, BatchVerdict::OtherPage},
      {"one byte past the end", {false, 1000, 25, 7}, 7, true, BatchVerdict::OutOfBounds},
      {"one unit past the end", {true, 1000, 13, 7}, 7, true, BatchVerdict::OutOfBounds},
      {"an offset past the end", {false, 1025, 0, 7}, 7, true, BatchVerdict::OutOfBounds},
      {"a length that wraps as bytes", {false, 8, kMax - 4, 7}, 7, true, BatchVerdict::OutOfBounds},
      {"a length that wraps as units",
       {true, 8, kMax / 2 + 1, 7},
       7,
       true,
       BatchVerdict::OutOfBounds},
      {"an offset that wraps", {false, kMax, 2, 7}, 7, true, BatchVerdict::OutOfBounds},
      {"UTF-16 at an odd offset", {true, 1, 4, 7}, 7, true, BatchVerdict::OutOfBounds},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_batch(c.batch, kMemory, c.ring_generation, c.same_document), c.want) << c.what;
}

TEST(BatchCheck, NoMemoryHoldsNoText) {
  EXPECT_EQ(check_batch({false, 0, 1, 3}, 0, 3, true), BatchVerdict::OutOfBounds);
  EXPECT_EQ(check_batch({false, 0, 0, 3}, 0, 3, true), BatchVerdict::Run);
}

}  // namespace
}  // namespace brindlex::page_messages
