#include "platform/update_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace brindlex {
namespace {

struct Transfer {
  std::string body;
  std::uint64_t max_bytes = 0;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->max_bytes != 0 && transfer->body.size() + bytes > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

struct CurlHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

class CurlUpdateHttp : public UpdateHttp {
 public:
  CurlUpdateHttp() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<UpdateHttpResponse> get(const UpdateHttpRequest& request) override {
    CurlHandle handle;
    if (!handle.curl) return fail("could not start an HTTP request");
    CURL* curl = handle.curl;
    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      curl_slist* grown = curl_slist_append(handle.headers, line.c_str());
      if (!grown) return fail("could not start an HTTP request");
      handle.headers = grown;
    }
    Transfer transfer;
    transfer.max_bytes = request.max_bytes;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, update_redirect_protocols(request.url));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "brindlex-desktop-updater");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Without a total limit a stalled server would hold the call forever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    if (request.timeout)
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (handle.headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.too_large)
      return fail("the answer of " + request.url + " is larger than " +
                  std::to_string(request.max_bytes) + " bytes");
    if (code != CURLE_OK)
      return fail("request to " + request.url + " failed: " + curl_easy_strerror(code));
    UpdateHttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
  }
};

}  // namespace

const char* update_redirect_protocols(std::string_view url) {
  // Schemes are case-insensitive; anyone on the way could answer a plain-text request.
  constexpr std::string_view kHttps = "https://";
  const bool https =
      url.size() >= kHttps.size() &&
      std::equal(kHttps.begin(), kHttps.end(), url.begin(), [](char want, char got) {
        return want == (got >= 'A' && got <= 'Z' ? static_cast<char>(got - 'A' + 'a') : got);
      });
  return https ? "https" : "http,https";
}

std::shared_ptr<UpdateHttp> make_curl_update_http() { return std::make_shared<CurlUpdateHttp>(); }

}  // namespace brindlex
