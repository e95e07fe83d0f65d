#include "gtk/page_entries.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/json.h"
#include "gtk/literal_json.h"
#include "shell/page_protocol.h"

namespace brindlex {

void append_event_entry(std::string& script, std::string_view name, std::string_view payload) {
  script += '[';
  append_json_string(script, name);
  script += ',';
  if (is_literal_json(payload)) {
    // JSON text is a script expression that builds the same value with the same key order,
    // so the page needs no second parse.
    script += payload;
    script += ']';
  } else {
    append_json_string(script, payload);
    script += ",1]";
  }
}

void append_reply_entry(std::string& script, double call_id, CallOutcome outcome,
                        std::string_view text) {
  // The page looks its call up by the number it sent: a whole id that a double holds exactly
  // is written as an integer, any other in the shortest form that reads back as the same
  // double. An id that is no number (none comes from JSON) settles nothing and is null.
  constexpr double kExactWhole = 9007199254740992.0;  // 2^53
  char id[32];
  char* id_end = id;
  if (!std::isfinite(call_id))
    id_end = std::copy_n("null", 4, id);
  else if (std::trunc(call_id) == call_id && std::fabs(call_id) <= kExactWhole)
    id_end = std::to_chars(id, id + sizeof id, static_cast<long long>(call_id)).ptr;
  else
    id_end = std::to_chars(id, id + sizeof id, call_id).ptr;
  script += '[';
  script.append(id, id_end);
  using page_protocol::ReplyKind;
  const auto kind = [&script](ReplyKind kind) {
    script += ',';
    script += static_cast<char>('0' + static_cast<int>(kind));
    script += ',';
  };
  const bool succeeded = outcome == CallOutcome::Succeeded;
  if (succeeded && is_literal_json(text)) {
    kind(ReplyKind::Value);
    script += text;
  } else {
    kind(succeeded ? ReplyKind::JsonText : ReplyKind::Error);
    append_json_string(script, text);
  }
  script += ']';
}

std::string delivery_script(const std::vector<std::shared_ptr<const std::string>>& entries) {
  std::size_t size = 64;
  for (const auto& entry : entries) size += entry->size() + 1;
  std::string script;
  script.reserve(size);
  // A bare call and nothing else: the engine keeps far less of each script's text alive
  // than with a guard ("sink && sink(...)") or a trailing statement, measured at about a
  // third of the web process's growth during a flood. A page without the sink (one the
  // shell does not serve) throws, and the completion is the acknowledgement all the same.
  script += "window.";
  script += page_protocol::kEventSink;
  script += "([";
  bool first = true;
  for (const auto& entry : entries) {
    if (!first) script += ',';
    first = false;
    script += *entry;
  }
  // The sink returns nothing, so the value that travels back with the completion is small.
  script += "])";
  return script;
}

}  // namespace brindlex
