#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/window_settings.h"
#include "shell/windowing.h"

namespace brindlex {

// Everything the services may ask of the shell. Abstract so that every command can be tested
// without a display; the GTK shell implements it (gtk/gtk_app_handle.cpp, whose window
// members are those of its Windowing), tests use tests/support/fake_app_handle. Every member
// may be called from any thread: the shell marshals window work to its main loop and waits
// when a value comes back.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window. Events emitted from one thread arrive in that order.
  // payload_json is JSON text and reaches the page as it is.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Flow control for producers that can wait (a terminal's output, an agent's event stream).
  // The pages are "behind" while events already emitted wait for a page that listens or
  // are still being run by it, beyond a bound of about a megabyte. emit never blocks and
  // never drops: a producer that can wait asks first, so that what it has not read yet stays
  // with its source (the pty, the socket) instead of in memory.
  //
  // wait_until_delivered blocks the calling thread while the pages are behind, and returns
  // at once when they are not. Never call it from the main thread or from a thread that the
  // pages' progress depends on.
  virtual void wait_until_delivered() {}

  // For producers on a loop that must not block: true when the pages are not behind.
  // Otherwise false, and resume is called once, from any thread, when they have caught up
  // (or when the shell goes away).
  virtual bool ready_or_notify(std::function<void()> resume) {
    (void)resume;
    return true;
  }

  // Labels of the open windows that host a web view, in the shell's order (a snapshot).
  virtual std::vector<std::string> window_labels() = 0;

  // Whether the window has the keyboard focus; an error when it cannot be told.
  virtual Result<bool> is_focused(const std::string& label) = 0;

  // The window's outer position in physical pixels; an error when it cannot be told.
  virtual Result<PhysicalPosition> outer_position(const std::string& label) = 0;

  // Asks the shell to give the window the keyboard focus.
  virtual Status set_focus(const std::string& label) = 0;

  // Sets the title of the window that hosts the web view of that label, by the page bridge's
  // rule (set_title_for_bridge in shell/windowing.h): false when there is no such window or
  // when the window also holds web views of other labels (placed ones), an error text when
  // the shell fails to set it.
  virtual Result<bool> set_title(const std::string& label, const std::string& title) = 0;

  // Builds a window with one web view from the settings; an error text when it cannot.
  virtual Status create_window(const WindowSettings& settings) = 0;

  // The app data folder, or nothing when it cannot be resolved. Whoever writes into it
  // creates it.
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;

  // Opens the URL with the system's default handler (platform/url_opener.h): success once
  // the handler has started, else the opener's error text. Blocks for as long as the opener
  // takes (seconds), so callers run it on the blocking pool.
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace brindlex
