// The shell's web process extension. It maps the ring that the shell shares with each page,
// and hands the page each batch of events written there: one JSON parse of the batch, then
// one call of the page's event sink. The text never travels through the web view's own
// messages, which copy it into fresh shared memory for every script.
#include <JavaScriptCore/JavaScript.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gtk/page_api.h"
#include "gtk/web_extension/batch_check.h"
#include "shell/page_protocol.h"

namespace {

using namespace brindlex;
using page_protocol::BatchEncoding;

// The scheme of the application's own pages, as the shell starts the extension with it; none
// (no document is one of the application's) without it.
std::string page_scheme;

// A read-only mapping of shared memory.
struct Mapping {
  const char* data = nullptr;
  std::size_t size = 0;

  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { reset(); }

  bool map(int fd, std::size_t length) {
    reset();
    if (length == 0) return false;
    void* address = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return false;
    data = static_cast<const char*>(address);
    size = length;
    return true;
  }

  void reset() {
    if (data) munmap(const_cast<char*>(data), size);
    data = nullptr;
    size = 0;
  }
};

// The ring a page holds, and for which of its documents: the shell's generation and the
// script context of the document that was shown when the ring came (kept alive, so that no
// later document can take its address).
struct PageRing {
  Mapping memory;
  std::uint64_t generation = 0;
  JSGlobalContextRef document = nullptr;
  // The document of the ring before, which this one's batches never run in.
  JSGlobalContextRef replaced = nullptr;

  PageRing() = default;
  PageRing(const PageRing&) = delete;
  PageRing& operator=(const PageRing&) = delete;
  ~PageRing() {
    if (document) JSGlobalContextRelease(document);
    if (replaced) JSGlobalContextRelease(replaced);
  }
};

constexpr char kRingKey[] = "brindlex-ring";

// The script context of the document the page shows now: these calls are marked deprecated,
// with nothing in their place that takes a string as UTF-16.
JSGlobalContextRef current_document(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return context;
}

// What a message is answered with (the boolean of kDone): the extension took it (holds the
// ring, ran the batch) or not.
enum class Answer { Taken, Refused };

void reply(WebKitUserMessage* message, Answer answer) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(page_protocol::kDone,
                                       g_variant_new_boolean(answer == Answer::Taken)));
}

// The descriptor a message carries, or -1; the caller owns it.
int take_fd(WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return -1;
  return g_unix_fd_list_get(fds, 0, nullptr);
}

// Whether the document of context is one of the application's pages. Neither the page's nor
// the main frame's address says: both take the address of a navigation as soon as it starts,
// and keep it when the shell refuses that navigation. The document's own location does.
bool is_app_document(JSGlobalContextRef context) {
  JSStringRef code = JSStringCreateWithUTF8CString("document.URL");
  JSValueRef value = JSEvaluateScript(context, code, nullptr, nullptr, 0, nullptr);
  JSStringRelease(code);
  JSStringRef text = value && JSValueIsString(context, value)
                         ? JSValueToStringCopy(context, value, nullptr)
                         : nullptr;
  if (!text) return false;
  std::vector<char> address(JSStringGetMaximumUTF8CStringSize(text));
  JSStringGetUTF8CString(text, address.data(), address.size());
  JSStringRelease(text);
  return is_app_page(address.data(), page_scheme);
}

// Parses the batch, length units of text, and hands it to the page's sink in context. False
// when the batch is not JSON (it then runs nothing) or the page has no sink.
bool run_batch(WebKitWebPage* page, JSGlobalContextRef context, const char* text,
               BatchEncoding encoding, std::size_t length) {
  JSStringRef json = nullptr;
  if (encoding == BatchEncoding::Utf16) {
    json = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text), length);
  } else {
    // ASCII bytes widened one by one: the read ends at the batch's length, whatever the
    // memory holds after it.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::vector<JSChar> units(bytes, bytes + length);
    json = JSStringCreateWithCharacters(units.data(), units.size());
  }
  JSValueRef batch = JSValueMakeFromJSONString(context, json);
  JSStringRelease(json);
  if (!batch) {
    std::fprintf(stderr, "brindlex: a batch of events for %s was not JSON; it was dropped\n",
                 webkit_web_page_get_uri(page));
    return false;
  }
  JSStringRef name = JSStringCreateWithUTF8CString(page_protocol::kEventSink);
  JSObjectRef global = JSContextGetGlobalObject(context);
  JSValueRef sink = JSObjectGetProperty(context, global, name, nullptr);
  JSStringRelease(name);
  if (!sink || !JSValueIsObject(context, sink) ||
      !JSObjectIsFunction(context, JSValueToObject(context, sink, nullptr)))
    return false;
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(context, JSValueToObject(context, sink, nullptr), nullptr, 1, &batch,
                         &exception);
  return exception == nullptr;
}

void deliver(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_protocol::kDeliverFormat))) {
    reply(message, Answer::Refused);
    return;
  }
  gboolean utf16 = FALSE;
  guint64 offset = 0, length = 0, generation = 0;
  g_variant_get(parameters, page_protocol::kDeliverFormat, &utf16, &offset, &length, &generation);
  const BatchEncoding encoding = page_protocol::batch_encoding(utf16 != FALSE);
  auto* ring = static_cast<PageRing*>(g_object_get_data(G_OBJECT(page), kRingKey));
  const Mapping* memory = ring ? &ring->memory : nullptr;
  // A batch too large for the ring comes in memory of its own.
  Mapping own;
  if (int fd = take_fd(message); fd >= 0) {
    struct stat info {};
    const bool mapped =
        fstat(fd, &info) == 0 && own.map(fd, static_cast<std::size_t>(info.st_size));
    close(fd);
    memory = mapped ? &own : nullptr;
  }
  // A batch the shell wrote for the document this one replaced (queued here while the new
  // one committed) is not this document's: its replies would settle this document's calls.
  JSGlobalContextRef document = current_document(page);
  // The ring's document is the first application document, other than the one before, that a
  // batch of its generation finds.
  if (ring && !ring->document && document && document != ring->replaced &&
      generation == ring->generation && is_app_document(document))
    ring->document = JSGlobalContextRetain(document);
  const page_messages::BatchPlace place{encoding, offset, length, generation};
  const page_messages::BatchVerdict verdict = page_messages::check_batch(
      place, memory ? memory->size : 0,
      ring ? std::optional<std::uint64_t>(ring->generation) : std::nullopt,
      ring && document && document == ring->document ? page_messages::RingDocument::Shown
                                                     : page_messages::RingDocument::Replaced);
  if (!memory || verdict != page_messages::BatchVerdict::Run) {
    reply(message, Answer::Refused);
    return;
  }
  reply(message, run_batch(page, document, memory->data + offset, encoding, length)
                     ? Answer::Taken
                     : Answer::Refused);
}

void take_ring(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  guint64 size = 0, generation = 0;
  const bool well_formed =
      parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_protocol::kRingFormat));
  if (well_formed) g_variant_get(parameters, page_protocol::kRingFormat, &size, &generation);
  const int fd = take_fd(message);
  auto* ring = new PageRing;
  const bool mapped = well_formed && fd >= 0 && ring->memory.map(fd, size);
  if (fd >= 0) close(fd);
  if (!mapped) {
    delete ring;
    g_object_set_data(G_OBJECT(page), kRingKey, nullptr);
    reply(message, Answer::Refused);
    return;
  }
  // The shell gives the ring once a new document has committed, but the message may come
  // before that document is set up here (the page still shows the empty one a view starts
  // with, or the one before). So the ring's document is taken at its first batch, and it is
  // never the document of the ring before.
  ring->generation = generation;
  if (const auto* before =
          static_cast<const PageRing*>(g_object_get_data(G_OBJECT(page), kRingKey))) {
    JSGlobalContextRef replaced = before->document ? before->document : before->replaced;
    if (replaced) ring->replaced = JSGlobalContextRetain(replaced);
  }
  g_object_set_data_full(G_OBJECT(page), kRingKey, ring,
                         [](gpointer data) { delete static_cast<PageRing*>(data); });
  reply(message, Answer::Taken);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, page_protocol::kDeliver) == 0) {
    deliver(page, message);
    return TRUE;
  }
  if (std::strcmp(name, page_protocol::kRing) == 0) {
    take_ring(page, message);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(page_protocol::kExtensionDataFormat)))
    page_scheme = g_variant_get_string(data, nullptr);
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_message),
                                      nullptr);
                   }),
                   nullptr);
}
