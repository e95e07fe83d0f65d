// A batch of calls as a page sends it ([[command, payload, bytes, id], ...]): every numeric
// id must come back in a reply entry that parses as JSON, with that same number as its id,
// so the page's lookup of the call finds it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "gtk/literal_json.h"
#include "gtk/page_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindlex;
  Json calls;
  if (!parse_json(std::string_view(reinterpret_cast<const char*>(data), size), calls) ||
      !calls.is_array())
    return 0;
  for (const Json& call : calls) {
    if (!call.is_array() || call.size() != 4 || !call[3].is_number()) continue;
    const double id = call[3].get<double>();
    for (const CallOutcome outcome : {CallOutcome::Succeeded, CallOutcome::Failed}) {
      std::string entry;
      append_reply_entry(entry, id, outcome,
                         outcome == CallOutcome::Succeeded ? "{\"a\":[1,2]}" : "no such command");
      Json parsed;
      if (!is_literal_json(entry) || !parse_json(entry, parsed) || !parsed.is_array() ||
          parsed.size() != 3 || !parsed[0].is_number() || parsed[0].get<double>() != id) {
        std::fprintf(stderr, "the reply to id %.17g reads %s\n", id, entry.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
