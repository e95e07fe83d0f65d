#pragma once

#include <cstdint>
#include <string_view>

// The page protocol: what the application's pages, the GTK shell and its web process extension
// say to each other. The shell (gtk/page_bridge.cpp, gtk/page_channel.cpp), the extension
// (gtk/web_extension/) and the page API script (gtk/page_api.js, which is given these names
// when the shell injects it) all take the names and shapes from here. A new message gets its
// name and the shape of its parameters here, then its sender and its receiver.
//
// The page calls the shell through two script message handlers:
// - kCallHandler takes one call, [token, command, payload, bytes], and replies to it: the
//   payload is the argument object's JSON text, or the Base64 of raw bytes when bytes is true.
//   The reply is the command's JSON text (the page parses it, so the key order that the
//   command wrote reaches the page unchanged), or the rejection with an error text.
// - kBatchHandler takes the calls a page made together (in one task), [token, text], where
//   text is the JSON text of [[command, payload, bytes, id], ...]. It has no direct reply:
//   the replies come with the page's events, as reply entries.
// The token is the view's call token, which only the page API of the view's top frame holds.
//
// The shell hands the page its events and those replies in batches: one call of the page's
// event sink (kEventSink) with an array of entries, each one of
//   [name, payload]           an event whose payload is a value already;
//   [name, payload text, 1]   an event whose payload the page parses (JSON.parse) itself;
//   [id, kind, value]         the reply to call id of a batch (ReplyKind).
// A batch goes as a script, or through the web process extension from memory that the two
// share (the user messages below).
namespace brindlex::page_protocol {

// The scheme of the application's own pages (SCHEME://localhost/...) as the configuration
// ships it (config/settings.cmake); the shell is given the configured one in its setup.
inline constexpr std::string_view kDefaultScheme = "brindlex";

// The names of the two script message handlers.
inline constexpr char kCallHandler[] = "brindlex";
inline constexpr char kBatchHandler[] = "brindlexCalls";

// The page-side function that takes a batch of entries.
inline constexpr char kEventSink[] = "__brindlexDeliver";

// What the value of a reply entry holds.
enum class ReplyKind : int {
  Value = 0,     // the reply's value itself
  JsonText = 1,  // the reply's JSON text, to be parsed in the page
  Error = 2,     // the error text the call is rejected with
};

// How a batch lies in shared memory: the JSON text "[entry,...]" as ASCII bytes (a NUL follows
// them, which is not read) when it has only ASCII, else as UTF-16 code units.
enum class BatchEncoding { Ascii, Utf16 };

// The user messages between the shell and its web process extension, with the GVariant
// format of their parameters. Each is answered with kDone (a boolean).
//
// kRing, with one descriptor: the ring of the page, which the shell counts as generation (a new
// number for each document the view commits), a memfd of size bytes that the extension maps
// read-only. The answer says whether the extension holds it.
inline constexpr char kRing[] = "brindlex:ring";
inline constexpr char kRingFormat[] = "(tt)";  // size, generation
// kDeliver: one batch at offset of the ring, length code units (UTF-16) or bytes (ASCII) long.
// A batch too large for the ring comes with a descriptor of its own, which then stands for the
// ring. The extension runs a batch only in the document it was given the ring for, and only
// when the batch is of that generation. The answer comes once the page has run the batch (or
// dropped it): it is the acknowledgement the shell counts the page's backlog by.
inline constexpr char kDeliver[] = "brindlex:deliver";
inline constexpr char kDeliverFormat[] = "(bttt)";  // utf16, offset, length, generation
inline constexpr char kDone[] = "brindlex:done";
inline constexpr char kDoneFormat[] = "b";

// The boolean that kDeliver carries for an encoding: true for UTF-16.
constexpr bool is_utf16(BatchEncoding encoding) { return encoding == BatchEncoding::Utf16; }
constexpr BatchEncoding batch_encoding(bool utf16) {
  return utf16 ? BatchEncoding::Utf16 : BatchEncoding::Ascii;
}

// What the extension is started with (its initialization data): the page scheme, so that it
// knows the application's documents.
inline constexpr char kExtensionDataFormat[] = "s";

}  // namespace brindlex::page_protocol
