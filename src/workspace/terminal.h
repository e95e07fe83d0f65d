#pragma once

namespace brindlex {

// Live terminal sessions.
struct TerminalState {};

}  // namespace brindlex
