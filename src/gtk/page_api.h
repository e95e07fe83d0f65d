#pragma once

#include <string>
#include <string_view>

namespace brindlex {

// Whether a page's address is one of the application's own pages, the only ones that get the
// page API and events (the API script makes the same check of the page's protocol).
inline bool is_app_page(const char* uri) {
  return uri && std::string_view(uri).starts_with("brindlex:");
}

// The page API that the shell injects into the top frame of every page it serves, before the
// page's own scripts: window.brindlex.invoke and window.brindlex.listen. Its calls carry
// call_token (letters and digits), which the shell checks.
std::string page_api_script(std::string_view call_token);

// The page-side function that takes a batch of events: an array of [name, payload], or
// [name, payload JSON text, 1] for a payload that has to be parsed in the page.
inline constexpr const char* kPageEventSink = "__brindlexDeliver";

}  // namespace brindlex
