#pragma once

#include <optional>
#include <string>

namespace brindlex {

// A variable of the process environment as text: nothing when it is unset or not valid
// UTF-8. An empty value is a value.
std::optional<std::string> process_environment_variable(const char* name);

}  // namespace brindlex
