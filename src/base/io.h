#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace brindlex {

// One read(2), begun again when a signal interrupts it: the bytes read, 0 at the end, or -1
// with errno set (never EINTR).
ssize_t read_some(int fd, void* buffer, std::size_t size);

// Writes every byte, going on after short writes and signals; the system's error text when a
// write fails.
Status write_all(int fd, std::string_view bytes);

}  // namespace brindlex
