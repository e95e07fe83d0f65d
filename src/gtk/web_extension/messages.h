#pragma once

// The messages between the shell and its web process extension, which hands a page its
// events straight from memory that the two share.
//
// "brindlex:ring" (t size, t generation) with one descriptor: the ring of the page that the
// shell counts as generation (a new number for each document the view commits), a memfd of
// that size that the extension maps read-only. Its reply says the extension has it.
// "brindlex:deliver" (b utf16, t offset, t length, t generation): one batch of entries, the
// JSON text "[entry,...]" at that offset of the ring, as UTF-16 code units (utf16) or as ASCII
// bytes (a NUL follows them, which is not read); length counts units or bytes. A batch too large
// for the ring comes with a descriptor of its own, which then stands for the ring. The extension
// runs a batch only in the document it was given the ring for, and only when the batch is of that
// generation. The reply comes once the page has run the batch (or dropped it): it is the
// acknowledgement the shell counts the page's backlog by.
namespace brindlex::page_messages {

inline constexpr char kRing[] = "brindlex:ring";
inline constexpr char kDeliver[] = "brindlex:deliver";
inline constexpr char kDone[] = "brindlex:done";

}  // namespace brindlex::page_messages
