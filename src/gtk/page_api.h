#pragma once

#include <string>
#include <string_view>

namespace brindlex {

// Whether a page's address is one of the application's own pages (of the page scheme), the
// only ones that get the page API and events (the API script makes the same check of the
// page's protocol).
inline bool is_app_page(const char* uri, std::string_view scheme) {
  if (!uri || scheme.empty()) return false;
  const std::string_view address(uri);
  return address.size() > scheme.size() && address.starts_with(scheme) &&
         address[scheme.size()] == ':';
}

// The page API that the shell injects into the top frame of every page it serves, before the
// page's own scripts (gtk/page_api.js): window.brindlex.invoke and window.brindlex.listen. It
// runs in pages of scheme only, and its calls carry call_token (letters and digits), which
// the shell checks.
std::string page_api_script(std::string_view scheme, std::string_view call_token);

}  // namespace brindlex
