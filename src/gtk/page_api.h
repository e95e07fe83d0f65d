#pragma once

#include <string_view>

namespace brindlex {

// Whether a page's address is one of the application's own pages, the only ones that get the
// page API and events (the API script makes the same check of the page's protocol).
inline bool is_app_page(const char* uri) {
  return uri && std::string_view(uri).starts_with("brindlex:");
}

// The page API that the shell injects into every page it serves, before the page's own
// scripts: window.brindlex.invoke and window.brindlex.listen.
extern const char kPageApiScript[];

// The page-side function that takes a batch of events: an array of [name, payload], or
// [name, payload JSON text, 1] for a payload that has to be parsed in the page.
inline constexpr const char* kPageEventSink = "__brindlexDeliver";

}  // namespace brindlex
