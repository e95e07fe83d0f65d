#pragma once

#include <string>

namespace brindlex {

// "{system description} (os error {number})".
std::string os_error_text(int error_number);

// os_error_text(errno).
std::string last_os_error_text();

// A path with a NUL byte cannot reach the system.
inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";

}  // namespace brindlex
