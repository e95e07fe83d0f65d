#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shell/page_protocol.h"

namespace brindlex {

using page_protocol::BatchEncoding;

// A batch as the web process extension reads it from shared memory: the JSON text
// "[entry,...]" as ASCII bytes and a NUL when it has only ASCII, else as UTF-16 (surrogate
// pairs past U+FFFF, U+FFFD for each ill-formed sequence, as to_text_lossy has it).
struct BatchLayout {
  BatchEncoding encoding = BatchEncoding::Ascii;
  std::size_t capacity = 0;  // the most bytes it takes
};
BatchLayout layout_batch(const std::vector<std::shared_ptr<const std::string>>& entries);
// Writes the batch into out, which holds its layout's capacity; returns its length in code
// units (UTF-16) or in bytes (ASCII), the NUL left out.
std::size_t write_batch(const std::vector<std::shared_ptr<const std::string>>& entries,
                        BatchEncoding encoding, char* out);

}  // namespace brindlex
