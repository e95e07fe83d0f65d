#include "platform/url_opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace brindlex {
namespace {

// More than any opener writes about one address; the rest is read and dropped.
constexpr std::size_t kErrorOutputBound = 4096;

// Reads what the stream holds now; false once it has ended (or failed).
bool read_available(GInputStream* stream, std::string* into) {
  char buffer[1024];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(stream), buffer, sizeof buffer, nullptr, &error);
    if (n > 0) {
      if (into && into->size() < kErrorOutputBound)
        into->append(buffer, std::min<std::size_t>(n, kErrorOutputBound - into->size()));
      continue;
    }
    const bool would_block = n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_clear_error(&error);
    return would_block;
  }
}

// What a handler that xdg-open started still writes to the pipe is read and dropped on the
// main loop until the pipe closes: closing our end would end a handler that writes there
// with SIGPIPE, and leaving it unread would hold it once the pipe is full.
void drop_later_output(GInputStream* stream) {
  GSource* source = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(stream), nullptr);
  g_source_set_callback(source, G_SOURCE_FUNC(+[](GObject* pollable, gpointer) -> gboolean {
                          return read_available(G_INPUT_STREAM(pollable), nullptr)
                                     ? G_SOURCE_CONTINUE
                                     : G_SOURCE_REMOVE;
                        }),
                        g_object_ref(stream), g_object_unref);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

struct XdgOpenRun {
  bool waited = false;     // the wait has answered (exit, or cancelled)
  bool timed_out = false;  // kXdgOpenSettle has passed
  std::string error_output;
};

// xdg-open's own messages ("xdg-open: no method available for opening '…'"), which follow
// what the shell says of each browser it tried; the last line when it wrote none.
std::string xdg_open_verdict(std::string_view output) {
  std::string verdict;
  std::string_view last;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = trim_unicode(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (line.empty()) continue;
    last = line;
    if (!line.starts_with("xdg-open: ")) continue;
    if (!verdict.empty()) verdict += '\n';
    verdict += line;
  }
  return verdict.empty() ? std::string(last) : verdict;
}

std::string exit_text(GSubprocess* process) {
  if (g_subprocess_get_if_exited(process))
    return "xdg-open exited with status " + std::to_string(g_subprocess_get_exit_status(process));
  return "xdg-open was ended by signal " + std::to_string(g_subprocess_get_term_sig(process));
}

Status open_with_xdg_open(const std::string& url, const std::string& system_error) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  // A context of our own: the wait answers there and nothing else runs in it.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_PIPE, &error);
  if (!process) {
    std::string text = system_error + "; xdg-open: " + error->message;
    g_error_free(error);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return fail(text);
  }
  XdgOpenRun run;
  GCancellable* cancel = g_cancellable_new();
  g_subprocess_wait_async(
      process, cancel,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        static_cast<XdgOpenRun*>(data)->waited = true;
      },
      &run);
  GInputStream* errors = g_subprocess_get_stderr_pipe(process);
  GSource* readable =
      g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(errors), nullptr);
  g_source_set_callback(readable, G_SOURCE_FUNC(+[](GObject* pollable, gpointer data) -> gboolean {
                          auto* run = static_cast<XdgOpenRun*>(data);
                          return read_available(G_INPUT_STREAM(pollable), &run->error_output)
                                     ? G_SOURCE_CONTINUE
                                     : G_SOURCE_REMOVE;
                        }),
                        &run, nullptr);
  g_source_attach(readable, context);
  GSource* deadline = g_timeout_source_new(static_cast<guint>(kXdgOpenSettle.count()));
  g_source_set_callback(
      deadline,
      +[](gpointer data) -> gboolean {
        static_cast<XdgOpenRun*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &run, nullptr);
  g_source_attach(deadline, context);

  while (!run.waited && !run.timed_out) g_main_context_iteration(context, TRUE);
  const bool exited = run.waited;
  // What xdg-open wrote before it exited is in the pipe already.
  if (exited) read_available(errors, &run.error_output);
  g_source_destroy(readable);
  g_source_unref(readable);
  g_source_destroy(deadline);
  g_source_unref(deadline);
  if (!exited) {
    // Still running: GSubprocess reaps it whenever it ends; the cancelled wait answers here.
    g_cancellable_cancel(cancel);
    while (!run.waited) g_main_context_iteration(context, TRUE);
  }
  Status outcome = Status::success();
  if (exited && !g_subprocess_get_successful(process)) {
    const std::string text = xdg_open_verdict(to_text_lossy(run.error_output));
    outcome = fail(text.empty() ? exit_text(process) : text);
  }
  drop_later_output(errors);
  g_object_unref(cancel);
  g_object_unref(process);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

class SystemUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    if (url.find('\0') != std::string::npos) return fail("nul byte found in provided data");
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Status::success();
    std::string system_error = error ? error->message : "no handler for " + url;
    g_clear_error(&error);
    if (url.starts_with('-')) return fail(system_error);
    return open_with_xdg_open(url, system_error);
  }
};

}  // namespace

std::shared_ptr<UrlOpener> make_system_url_opener() { return std::make_shared<SystemUrlOpener>(); }

}  // namespace brindlex
