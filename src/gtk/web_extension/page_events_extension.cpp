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

#include "gtk/page_api.h"
#include "gtk/web_extension/messages.h"

namespace {

using namespace brindlex;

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

constexpr char kRingKey[] = "brindlex-ring";

void reply(WebKitUserMessage* message, bool ok) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(page_messages::kDone, g_variant_new_boolean(ok)));
}

// The descriptor a message carries, or -1; the caller owns it.
int take_fd(WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return -1;
  return g_unix_fd_list_get(fds, 0, nullptr);
}

// Parses the batch and hands it to the page's sink. False when the batch is not JSON (it then
// runs nothing) or the page has no sink.
bool run_batch(WebKitWebPage* page, const char* text, bool utf16, std::size_t length) {
  // The page's main frame and its script context: these calls are marked deprecated, with
  // nothing in their place that takes a string as UTF-16.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = webkit_frame_get_javascript_global_context(frame);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!context) return false;
  JSStringRef json =
      utf16 ? JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text), length)
            : JSStringCreateWithUTF8CString(text);
  JSValueRef batch = JSValueMakeFromJSONString(context, json);
  JSStringRelease(json);
  if (!batch) {
    std::fprintf(stderr, "brindlex: a batch of events for %s was not JSON; it was dropped\n",
                 webkit_web_page_get_uri(page));
    return false;
  }
  JSStringRef name = JSStringCreateWithUTF8CString(kPageEventSink);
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
  gboolean utf16 = FALSE;
  guint64 offset = 0, length = 0;
  g_variant_get(webkit_user_message_get_parameters(message), "(btt)", &utf16, &offset, &length);
  // A batch too large for the ring comes in memory of its own.
  Mapping own;
  const Mapping* memory = static_cast<const Mapping*>(g_object_get_data(G_OBJECT(page), kRingKey));
  if (int fd = take_fd(message); fd >= 0) {
    struct stat info {};
    const bool mapped =
        fstat(fd, &info) == 0 && own.map(fd, static_cast<std::size_t>(info.st_size));
    close(fd);
    memory = mapped ? &own : nullptr;
  }
  // The text must lie inside the memory: units of two bytes, or bytes and their NUL.
  const bool fits = memory && offset <= memory->size && length < memory->size &&
                    (utf16 ? length * 2 : length + 1) <= memory->size - offset;
  if (!fits || (!utf16 && memory->data[offset + length] != '\0') ||
      !is_app_page(webkit_web_page_get_uri(page))) {
    reply(message, false);
    return;
  }
  reply(message, run_batch(page, memory->data + offset, utf16, length));
}

void take_ring(WebKitWebPage* page, WebKitUserMessage* message) {
  guint64 size = 0;
  g_variant_get(webkit_user_message_get_parameters(message), "(t)", &size);
  const int fd = take_fd(message);
  auto* ring = new Mapping;
  const bool mapped = fd >= 0 && ring->map(fd, size);
  if (fd >= 0) close(fd);
  if (!mapped) {
    delete ring;
    g_object_set_data(G_OBJECT(page), kRingKey, nullptr);
    reply(message, false);
    return;
  }
  g_object_set_data_full(G_OBJECT(page), kRingKey, ring,
                         [](gpointer data) { delete static_cast<Mapping*>(data); });
  reply(message, true);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, page_messages::kDeliver) == 0) {
    deliver(page, message);
    return TRUE;
  }
  if (std::strcmp(name, page_messages::kRing) == 0) {
    take_ring(page, message);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_message),
                                      nullptr);
                   }),
                   nullptr);
}
