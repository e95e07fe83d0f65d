#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brindlex {

struct UpdateHttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::optional<std::chrono::milliseconds> timeout;          // the whole transfer
  std::uint64_t max_bytes = 0;                               // 0: no limit
};

struct UpdateHttpResponse {
  long status = 0;
  std::string body;
};

// HTTP GET for the updater (the manifest and the update itself). Abstract so the updater's
// logic can be driven by anything that speaks it; the real one is libcurl. Blocks the
// calling thread until the transfer ends.
class UpdateHttp {
 public:
  virtual ~UpdateHttp() = default;

  // The status and the whole body of any answer, redirects followed. An error text when the
  // transfer fails or stops short (a body shorter than its announced length included), when
  // it takes longer than the timeout, or when the body exceeds max_bytes.
  virtual Result<UpdateHttpResponse> get(const UpdateHttpRequest& request) = 0;
};

// The schemes that a redirect of a request to url may lead to, in the form of libcurl's
// CURLOPT_REDIR_PROTOCOLS_STR: a request that starts on https stays on https ("https"), one
// that starts on http may move to either ("http,https").
const char* update_redirect_protocols(std::string_view url);

// libcurl easy, one handle per request; safe to use from several threads at once. A redirect
// from https to http fails the request.
std::shared_ptr<UpdateHttp> make_curl_update_http();

}  // namespace brindlex
