#pragma once

namespace brindlex {

// The page API that the shell injects into every page it serves, before the page's own
// scripts: window.brindlex.invoke and window.brindlex.listen.
extern const char kPageApiScript[];

// The page-side function that takes a batch of events: an array of [name, payload], or
// [name, payload JSON text, 1] for a payload that has to be parsed in the page.
inline constexpr const char* kPageEventSink = "__brindlexDeliver";

// What each delivery runs in the page, with its batch (delivery_batch_text) as the text
// argument `batch`. The batch arrives as one string and is parsed once: far less work in
// both processes than the same values as a script's literals, which the engine must compile.
// It returns nothing, so the value that travels back with the completion is small; a page
// without the sink (one the shell does not serve) throws, and the completion is the
// acknowledgement all the same.
inline constexpr const char* kDeliveryFunctionBody = "window.__brindlexDeliver(JSON.parse(batch));";

}  // namespace brindlex
