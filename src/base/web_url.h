#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

// An http or https URL as a web page's own URL parser reads it (`new URL(text)` of the URL
// Standard), serialized: spaces and tabs or newlines at the ends dropped, tabs and newlines
// inside removed, a backslash read as "/", the characters that a browser percent-encodes in
// the user information, path, query and fragment encoded (UTF-8, upper-case hex; a "%" that
// is already there stays), "." and ".." path segments (also written %2e) resolved, the
// scheme and an ASCII host lower-cased, a default port dropped. Nothing when the standard
// itself rejects the text: no scheme, a scheme other than http or https, an empty host, a
// host holding a space or another character that no host may hold, a port that is not a
// number up to 65535. Hosts in brackets and non-ASCII hosts are passed on as written, for
// the HTTP client to judge.
std::optional<std::string> parse_http_url(std::string_view text);

}  // namespace brindlex
