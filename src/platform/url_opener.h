#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"

namespace brindlex {

// Opens an address with the desktop's handler for it. Abstract so that commands run against
// the fake application handle in tests, which may be given the real one
// (tests/support/fake_app_handle.h).
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // Blocks its caller until the handler has been started or has failed; never call it on
  // the main loop or a command worker. On failure, the opener's own error text.
  virtual Status open(const std::string& url) = 0;
};

// How long xdg-open may run before its handler counts as started. xdg-open fails at once when
// it finds no handler, but in a session without a desktop it runs the browser in the
// foreground and exits only with it.
inline constexpr std::chrono::milliseconds kXdgOpenSettle{3000};

// The desktop's own opener: the default handler that GIO finds for the address; when it finds
// none, xdg-open with the address as its one argument, whose exit decides (its own messages,
// else the last line of its error output, else its exit status, is the error text). An xdg-open
// still running after kXdgOpenSettle has started a handler that holds it, which counts as success.
// An address that starts with '-' never goes to xdg-open, which would take it for an option.
std::shared_ptr<UrlOpener> make_system_url_opener();

}  // namespace brindlex
