#pragma once

#include <optional>
#include <string>

namespace brindlex {

// One response of the page scheme.
struct ServedAsset {
  std::string key;           // the table path that was served, e.g. "/index.html"
  std::string body;          // decompressed; an HTML page with its nonces filled in
  std::string content_type;  // e.g. "text/html"
  std::optional<std::string> content_security_policy;  // HTML pages only
};

}  // namespace brindlex
