#include "gtk/shell_impl.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "gtk/batch_layout.h"
#include "gtk/page_api.h"
#include "gtk/page_entries.h"
#include "shell/page_protocol.h"

namespace brindlex {

using gtk::answer_lost_calls;
using gtk::valid_utf8;

void GtkWebViewShell::Impl::emit(std::string_view event, std::string payload, std::string target) {
  gate.add_pending(payload.size());
  {
    std::lock_guard lock(events_mutex);
    queued.emplace_back(QueuedEvent{std::move(target), std::string(event), std::move(payload)});
    if (events_scheduled) return;
    events_scheduled = true;
  }
  schedule_flush();
}

void GtkWebViewShell::Impl::emit_reply(std::weak_ptr<ViewDelivery> page, std::uint64_t generation,
                                       double call_id, CommandReply reply) {
  gate.add_pending(reply.text.size());
  {
    std::lock_guard lock(events_mutex);
    queued.emplace_back(QueuedReply{std::move(page), generation, call_id, std::move(reply)});
    if (events_scheduled) return;
    events_scheduled = true;
  }
  schedule_flush();
}

void GtkWebViewShell::Impl::schedule_flush() {
  // One flush takes every event queued so far, in order, into the queue of each page. On the
  // main thread it runs right here, so the queue's lock must be free by then.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        static_cast<GtkWebViewShell::Impl*>(data)->flush_events();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWebViewShell::Impl::flush_events() {
  std::vector<std::variant<QueuedEvent, QueuedReply>> batch;
  {
    std::lock_guard lock(events_mutex);
    batch.swap(queued);
    events_scheduled = false;
  }
  if (batch.empty()) return;
  std::size_t taken = 0;
  // Each web view gets the events for every window and those sent to its own label; an
  // event is written once and shared by every page that gets it.
  std::vector<std::shared_ptr<ViewDelivery>> pages;
  for_each_delivery([&pages](const std::shared_ptr<ViewDelivery>& delivery) {
    // Events are for the application's own pages only.
    if (is_app_page(webkit_web_view_get_uri(delivery->view), delivery->shell->setup.page_scheme))
      pages.push_back(delivery);
  });
  for (std::variant<QueuedEvent, QueuedReply>& item : batch) {
    if (auto* queued_reply = std::get_if<QueuedReply>(&item)) {
      CommandReply& reply = queued_reply->reply;
      taken += reply.text.size();
      // To the page that called, unless it has gone or has been replaced since.
      std::shared_ptr<ViewDelivery> page = queued_reply->page.lock();
      if (!page || !page->view || page->flow.generation() != queued_reply->generation) continue;
      auto entry = std::make_shared<std::string>();
      append_reply_entry(*entry, queued_reply->call_id,
                         reply.ok ? CallOutcome::Succeeded : CallOutcome::Failed,
                         valid_utf8(std::move(reply.text)));
      page->flow.queue(std::move(entry));
      if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
      continue;
    }
    QueuedEvent& event = std::get<QueuedEvent>(item);
    taken += event.payload.size();
    if (pages.empty()) continue;
    // One invalid byte would make the page run nothing of the script.
    auto entry = std::make_shared<std::string>();
    entry->reserve(event.payload.size() + event.event.size() + 16);
    append_event_entry(*entry, valid_utf8(std::move(event.event)),
                       valid_utf8(std::move(event.payload)));
    PageFlow::Entry shared = std::move(entry);
    for (const auto& page : pages)
      if (event.target.empty() || event.target == page->label) page->flow.queue(shared);
  }
  gate.remove_pending(taken);
  for (const auto& page : pages) pump(page);
  update_gate();
}

namespace {

struct DeliveryInFlight {
  std::shared_ptr<ViewDelivery> delivery;
  PageFlow::Batch batch;
  GtkWebViewShell::Impl* shell;
  std::optional<std::size_t> ring_offset;  // where the batch lies in the page's ring
};

}  // namespace

void GtkWebViewShell::Impl::pump(const std::shared_ptr<ViewDelivery>& delivery) {
  if (!delivery->view) return;
  offer_ring_if_new(delivery);
  if (!channel_ready(*delivery)) return;
  while (std::optional<PageFlow::Batch> batch =
             delivery->flow.next(std::chrono::steady_clock::now())) {
    if (delivery->ring.state == PageRing::State::Ready)
      send_to_extension(delivery, std::move(*batch));
    else
      send_script(delivery, std::move(*batch));
  }
}

void GtkWebViewShell::Impl::batch_done(const std::shared_ptr<ViewDelivery>& delivery,
                                       const PageFlow::Batch& batch) {
  if (!delivery->view) return;  // the view has gone
  delivery->flow.ran(batch, std::chrono::steady_clock::now());
  pump(delivery);
  update_gate();
}

void GtkWebViewShell::Impl::send_script(const std::shared_ptr<ViewDelivery>& delivery,
                                        PageFlow::Batch batch) {
  const std::string script = delivery_script(batch.entries);
  batch.entries.clear();  // the script holds the text now
  auto* in_flight = new DeliveryInFlight{delivery, std::move(batch), this, std::nullopt};
  // The completion comes once the page has run the script (or could not): that is the
  // acknowledgement the page's backlog is counted down by.
  webkit_web_view_evaluate_javascript(
      delivery->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DeliveryInFlight> done(static_cast<DeliveryInFlight*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        g_clear_error(&error);
        done->shell->batch_done(done->delivery, done->batch);
      },
      in_flight);
}

bool GtkWebViewShell::Impl::channel_ready(const ViewDelivery& delivery) {
  const PageRing& ring = delivery.ring;
  return ring.generation == delivery.flow.generation() && ring.state != PageRing::State::Unasked &&
         ring.state != PageRing::State::Starting;
}

void GtkWebViewShell::Impl::offer_ring_if_new(const std::shared_ptr<ViewDelivery>& delivery) {
  PageRing& ring = delivery->ring;
  const std::uint64_t generation = delivery->flow.generation();
  if (ring.generation == generation && ring.state != PageRing::State::Unasked) return;
  // A new page: what the ring held for the old one is free.
  ring.generation = generation;
  ring.space.clear();
  if (web_extension_folder.empty()) {
    ring.state = PageRing::State::Scripts;
    return;
  }
  if (!ring.memory) {
    if (std::optional<SharedMemory> made =
            SharedMemory::create(PageRing::kBytes, "brindlex-page-events"))
      ring.memory.emplace(std::move(*made));
  }
  if (!ring.memory) {
    ring.state = PageRing::State::Scripts;
    return;
  }
  ring.state = PageRing::State::Starting;
  ring.since = std::chrono::steady_clock::now();
  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, ring.memory->fd(), nullptr);  // sends a duplicate
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_protocol::kRing,
      g_variant_new(page_protocol::kRingFormat, static_cast<guint64>(ring.memory->size()),
                    static_cast<guint64>(generation)),
      fds);
  g_object_unref(fds);
  struct Asked {
    std::weak_ptr<ViewDelivery> delivery;
    std::uint64_t generation;
    GtkWebViewShell::Impl* shell;
  };
  webkit_web_view_send_message_to_page(
      delivery->view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        GVariant* answer = reply ? webkit_user_message_get_parameters(reply) : nullptr;
        const bool held =
            answer && g_variant_is_of_type(answer, G_VARIANT_TYPE(page_protocol::kDoneFormat)) &&
            g_variant_get_boolean(answer);
        if (reply) g_object_unref(reply);
        auto delivery = asked->delivery.lock();
        if (!delivery || !delivery->view || delivery->ring.generation != asked->generation ||
            delivery->ring.state != PageRing::State::Starting) {
          g_clear_error(&error);
          return;
        }
        if (held) {
          delivery->ring.state = PageRing::State::Ready;
        } else {
          delivery->ring.state = PageRing::State::Scripts;
          std::fprintf(stderr,
                       "brindlex: the web extension did not take the events of `%s` (%s); they "
                       "go as scripts\n",
                       delivery->label.c_str(), error ? error->message : "refused");
        }
        g_clear_error(&error);
        asked->shell->pump(delivery);
        asked->shell->update_gate();
      },
      new Asked{delivery, generation, this});
}

void GtkWebViewShell::Impl::send_to_extension(const std::shared_ptr<ViewDelivery>& delivery,
                                              PageFlow::Batch batch) {
  PageRing& ring = delivery->ring;
  const BatchLayout layout = layout_batch(batch.entries);
  const std::optional<std::size_t> offset = ring.space.reserve(layout.capacity);
  // Larger than the ring has room for: memory of its own, unmapped here once sent.
  const std::optional<SharedMemory> own =
      offset ? std::nullopt : SharedMemory::create(layout.capacity, "brindlex-page-batch");
  if (!offset && !own) {
    // No memory for it: the script path takes it, after what is out (one channel at a time).
    ring.state = PageRing::State::Scripts;
    send_script(delivery, std::move(batch));
    return;
  }
  const std::size_t length = write_batch(batch.entries, layout.encoding,
                                         offset ? ring.memory->data() + *offset : own->data());
  batch.entries.clear();  // the shared memory holds the text now
  GVariant* params =
      g_variant_new(page_protocol::kDeliverFormat,
                    static_cast<gboolean>(page_protocol::is_utf16(layout.encoding)),
                    static_cast<guint64>(offset.value_or(0)), static_cast<guint64>(length),
                    static_cast<guint64>(batch.generation));
  WebKitUserMessage* message = nullptr;
  if (own) {
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, own->fd(), nullptr);
    message = webkit_user_message_new_with_fd_list(page_protocol::kDeliver, params, fds);
    g_object_unref(fds);
  } else {
    message = webkit_user_message_new(page_protocol::kDeliver, params);
  }
  auto* in_flight = new DeliveryInFlight{delivery, std::move(batch), this, offset};
  webkit_web_view_send_message_to_page(
      delivery->view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DeliveryInFlight> done(static_cast<DeliveryInFlight*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (reply) g_object_unref(reply);
        g_clear_error(&error);
        PageRing& ring = done->delivery->ring;
        if (done->ring_offset && ring.generation == done->batch.generation)
          ring.space.release(*done->ring_offset);
        done->shell->batch_done(done->delivery, done->batch);
      },
      in_flight);
}

void GtkWebViewShell::Impl::update_gate() {
  std::size_t largest = 0;
  for_each_delivery([&largest](const std::shared_ptr<ViewDelivery>& delivery) {
    largest = std::max(largest, delivery->flow.backlog());
  });
  gate.set_page_backlog(largest);
  if (stall_timer || !gate.behind()) return;
  stall_timer = g_timeout_add(
      500,
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
        shell->check_stalls();
        if (shell->gate.behind()) return G_SOURCE_CONTINUE;
        shell->stall_timer = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWebViewShell::Impl::check_stalls() {
  const auto now = std::chrono::steady_clock::now();
  bool any = false;
  for_each_delivery([&](const std::shared_ptr<ViewDelivery>& delivery) {
    PageRing& ring = delivery->ring;
    if (ring.state == PageRing::State::Starting &&
        now - ring.since >= DeliveryLimits{}.stall_after) {
      // The page never answered for its ring: its events go as scripts, which the stall
      // check then watches like any others.
      ring.state = PageRing::State::Scripts;
      std::fprintf(stderr,
                   "brindlex: the page of `%s` did not take its ring; its events go as "
                   "scripts\n",
                   delivery->label.c_str());
      pump(delivery);
    }
    if (!delivery->flow.check_stall(now)) return;
    any = true;
    std::fprintf(stderr,
                 "brindlex: the page of `%s` has not answered for %lld s; its events are "
                 "dropped until it does\n",
                 delivery->label.c_str(),
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::seconds>(DeliveryLimits{}.stall_after)
                         .count()));
  });
  if (!any) return;
  // The timer that called this goes on while the gate stays closed.
  std::size_t largest = 0;
  for_each_delivery([&largest](const std::shared_ptr<ViewDelivery>& delivery) {
    largest = std::max(largest, delivery->flow.backlog());
  });
  gate.set_page_backlog(largest);
}
namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* delivery = static_cast<ViewDelivery*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(delivery->view);
  delivery->committed_uri = uri ? uri : "";
  delivery->load_asked = false;
  // A new document: what was queued or out for the old one counts no more. An application
  // page is given its ring now, so that its first events need not wait for the answer.
  delivery->flow.reset();
  if (is_app_page(webkit_web_view_get_uri(delivery->view), delivery->shell->setup.page_scheme))
    delivery->shell->offer_ring_if_new(delivery->shared_from_this());
}
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

struct TerminationWatch {
  std::weak_ptr<ViewDelivery> delivery;
  GtkWebViewShell::Impl* shell;
};

}  // namespace

std::shared_ptr<ViewDelivery> GtkWebViewShell::Impl::watch_view(WebKitWebView* view,
                                                                const std::string& label) {
  auto delivery = std::make_shared<ViewDelivery>();
  delivery->view = view;
  delivery->shell = this;
  delivery->label = label;
  // The delivery outlives the view's signals: the window's teardown forgets it first.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), delivery.get());
  g_signal_connect_data(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* watch = static_cast<TerminationWatch*>(data);
        auto delivery = watch->delivery.lock();
        if (!delivery) return;
        std::fprintf(stderr, "brindlex: the web process of `%s` %s; reloading its page\n",
                     delivery->label.c_str(), termination_text(reason));
        delivery->flow.reset();
        // Nothing goes to the page until its reload commits and its new web process is given
        // the ring.
        delivery->ring.generation = delivery->flow.generation();
        delivery->ring.state = PageRing::State::Starting;
        delivery->ring.since = std::chrono::steady_clock::now();
        answer_lost_calls(*delivery);
        watch->shell->update_gate();
        delivery->load_asked = true;
        webkit_web_view_reload(view);
      }),
      new TerminationWatch{delivery, this},
      [](gpointer data, GClosure*) { delete static_cast<TerminationWatch*>(data); },
      GConnectFlags(0));
  return delivery;
}

void GtkWebViewShell::Impl::forget_view(const std::shared_ptr<ViewDelivery>& delivery) {
  if (!delivery || !delivery->view) return;
  g_signal_handlers_disconnect_by_data(delivery->view, delivery.get());
  delivery->view = nullptr;
  delivery->flow.reset();
}

}  // namespace brindlex
