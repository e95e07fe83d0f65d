#pragma once

// The messages between the shell and its web process extension, which hands a page its
// events straight from memory that the two share.
//
// "brindlex:ring" (t size) with one descriptor: the page's ring, a memfd of that size that
// the extension maps read-only. Its reply says the extension has it.
// "brindlex:deliver" (b utf16, t offset, t length): one batch of entries, the JSON text
// "[entry,...]" at that offset of the ring, as UTF-16 code units (utf16) or as ASCII bytes
// followed by a NUL; length counts units or bytes, the NUL left out. A batch too large for the
// ring comes with a descriptor of its own, which then stands for the ring. The reply comes once
// the page has run the batch: it is the acknowledgement the shell counts the page's backlog by.
namespace brindlex::page_messages {

inline constexpr char kRing[] = "brindlex:ring";
inline constexpr char kDeliver[] = "brindlex:deliver";
inline constexpr char kDone[] = "brindlex:done";

}  // namespace brindlex::page_messages
