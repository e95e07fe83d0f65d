#pragma once

namespace brindlex {

// The page API that the shell injects into every page it serves, before the page's own
// scripts: window.brindlex.invoke and window.brindlex.listen.
extern const char kPageApiScript[];

// The page-side function that takes a batch of events: an array of [name, payload], or
// [name, payload JSON text, 1] for a payload that has to be parsed in the page.
inline constexpr const char* kPageEventSink = "__brindlexDeliver";

}  // namespace brindlex
