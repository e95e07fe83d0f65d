#include "base/environment.h"

#include <cstdlib>

#include "base/text.h"

namespace brindlex {

std::optional<std::string> process_environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace brindlex
