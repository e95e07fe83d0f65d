#pragma once

#include <string_view>

namespace brindlex {

// The scripts that the URL opener, dialog and shell-open plugins add to every page. The
// shell injects them after the page API (window.brindlex), in this order, before the page's
// own scripts.

// A click with the primary button, without Meta or Alt, on a link (the nearest "A" on the
// event's path) whose target is "_blank" or made with Ctrl or Shift, to an http, https,
// mailto or tel address: the default action is cancelled and the URL goes to
// "plugin:opener|open_url". Clicks that another listener has handled are left alone.
std::string_view opener_page_script();

// alert() shows a native message dialog and returns at once; confirm() shows one with Ok and
// Cancel and returns a promise of true exactly when the answer is "Ok".
std::string_view dialog_page_script();

// Once the document is interactive, a click listener on the body: a click inside a link with
// a non-empty http, https, mailto or tel address and target "_blank" goes to
// "plugin:shell|open" and its default action is cancelled. The body comes before the window
// on a bubbling click's path, so the opener's listener then finds the click handled.
std::string_view shell_page_script();

}  // namespace brindlex
