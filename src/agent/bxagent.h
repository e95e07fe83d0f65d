#pragma once

namespace brindlex {

// The agent client: its HTTP client, the abort sender of each chat's latest run and the run
// keys in flight.
struct BxagentState {};

}  // namespace brindlex
