#pragma once

// Marshalling onto the GTK main loop, for the GTK shell's own files only.

#include <glib.h>

#include <functional>
#include <future>
#include <utility>

namespace brindlex::gtk {

// Runs f on the main loop and waits for its value; runs it directly on the main thread.
template <typename F>
auto on_main(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (g_main_context_is_owner(g_main_context_default())) return f();
  std::packaged_task<R()> task(std::forward<F>(f));
  std::future<R> result = task.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        (*static_cast<std::packaged_task<R()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &task);
  return result.get();
}

// Queues f on the main loop without waiting.
inline void post_to_main(std::function<void()> f) {
  auto* owned = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace brindlex::gtk
