#include "gtk/page_api.h"

#include "base/json.h"
#include "shell/page_protocol.h"

namespace brindlex {

// gtk/page_api.js, compiled in by the build (cmake/embed_text.cmake): one function expression
// that takes the names the script needs.
extern const char kPageApiSource[];

std::string page_api_script(std::string_view scheme, std::string_view call_token) {
  using namespace page_protocol;
  std::string script = kPageApiSource;
  const auto name = [&script](std::string_view key, std::string_view value) {
    script += key;
    script += ": ";
    append_json_string(script, value);
    script += ", ";
  };
  script += "({";
  name("pageProtocol", std::string(scheme) + ":");
  name("callHandler", kCallHandler);
  name("batchHandler", kBatchHandler);
  name("eventSink", kEventSink);
  name("callToken", call_token);
  script += "replyValue: ";
  script += std::to_string(static_cast<int>(ReplyKind::Value));
  script += ", replyError: ";
  script += std::to_string(static_cast<int>(ReplyKind::Error));
  script += "});\n";
  return script;
}

}  // namespace brindlex
