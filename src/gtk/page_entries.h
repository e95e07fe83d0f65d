#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

// Appends one event as an element of the array that the page's event sink takes:
// [name, payload] with the payload written as a script expression (its JSON text, which is
// one), or [name, payload text, 1] when the text is not JSON that a script reads as
// JSON.parse would (the page then parses it itself). Both name and payload must be valid UTF-8.
void append_event_entry(std::string& script, std::string_view name, std::string_view payload);

// How a call ended: text is its reply's JSON text, or the error text it failed with.
enum class CallOutcome { Succeeded, Failed };

// Appends the reply to a call that came in a batch, as [id, kind, value]
// (page_protocol::ReplyKind): the reply's value, its JSON text (to be parsed in the page), or
// the error text.
void append_reply_entry(std::string& script, double call_id, CallOutcome outcome,
                        std::string_view text);

// The script that hands entries (each written by append_event_entry) to the page's sink.
std::string delivery_script(const std::vector<std::shared_ptr<const std::string>>& entries);

}  // namespace brindlex
