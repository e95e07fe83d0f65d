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
constexpr BatchEncoding kAscii = BatchEncoding::Ascii;
constexpr BatchEncoding kUtf16 = BatchEncoding::Utf16;
constexpr RingDocument kShown = RingDocument::Shown;
constexpr RingDocument kReplaced = RingDocument::Replaced;

struct Case {
  const char* what;
  BatchPlace batch;
  std::optional<std::uint64_t> ring_generation;
  RingDocument document;
  BatchVerdict want;
};

TEST(BatchCheck, RunsOnlyTheCurrentDocumentsBatchesInsideTheMemory) {
  const Case cases[] = {
      {"a batch of the page's generation", {kAscii, 0, 100, 7}, 7, kShown, BatchVerdict::Run},
      {"ASCII up to the last byte", {kAscii, 1000, 24, 7}, 7, kShown, BatchVerdict::Run},
      {"UTF-16 up to the last unit", {kUtf16, 1000, 12, 7}, 7, kShown, BatchVerdict::Run},
      // A batch written for the page this one replaced, still queued when the new one came.
      {"an older generation", {kAscii, 0, 100, 6}, 7, kShown, BatchVerdict::OtherPage},
      {"a newer generation", {kAscii, 0, 100, 8}, 7, kShown, BatchVerdict::OtherPage},
      // The document changed in the web process before the shell gave the new one its ring.
      {"the same generation in a new document",
       {kAscii, 0, 100, 7},
       7,
       kReplaced,
       BatchVerdict::OtherPage},
      {"before any ring", {kAscii, 0, 100, 0}, std::nullopt, kShown, BatchVerdict::OtherPage},
      {"one byte past the end", {kAscii, 1000, 25, 7}, 7, kShown, BatchVerdict::OutOfBounds},
      {"one unit past the end", {kUtf16, 1000, 13, 7}, 7, kShown, BatchVerdict::OutOfBounds},
      {"an offset past the end", {kAscii, 1025, 0, 7}, 7, kShown, BatchVerdict::OutOfBounds},
      {"a length that wraps as bytes",
       {kAscii, 8, kMax - 4, 7},
       7,
       kShown,
       BatchVerdict::OutOfBounds},
      {"a length that wraps as units",
       {kUtf16, 8, kMax / 2 + 1, 7},
       7,
       kShown,
       BatchVerdict::OutOfBounds},
      {"an offset that wraps", {kAscii, kMax, 2, 7}, 7, kShown, BatchVerdict::OutOfBounds},
      {"UTF-16 at an odd offset", {kUtf16, 1, 4, 7}, 7, kShown, BatchVerdict::OutOfBounds},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_batch(c.batch, kMemory, c.ring_generation, c.document), c.want) << c.what;
}

TEST(BatchCheck, NoMemoryHoldsNoText) {
  EXPECT_EQ(check_batch({kAscii, 0, 1, 3}, 0, 3, kShown), BatchVerdict::OutOfBounds);
  EXPECT_EQ(check_batch({kAscii, 0, 0, 3}, 0, 3, kShown), BatchVerdict::Run);
}

}  // namespace
}  // namespace brindlex::page_messages
