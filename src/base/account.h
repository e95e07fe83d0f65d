#pragma once

#include <optional>
#include <string>

namespace brindlex {

// The home folder of the account the process runs as, from the password database (as given
// there, absolute or not); nothing when the account has no entry or no home.
std::optional<std::string> account_home();

}  // namespace brindlex
