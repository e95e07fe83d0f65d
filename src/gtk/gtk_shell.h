#pragma once

#include <memory>

#include "shell/webview_shell.h"

namespace brindlex {

// The web-view shell over GTK 3 and WebKitGTK 4.1. One GtkApplication (a second launch of
// the application activates the first and reports Reopen); one WebKitWebView per window and
// any the page places over it, each with its own content manager so that a page call names
// its web view and, through it, its window; pages of the "brindlex" scheme are served by the
// setup's page server with their policy header.
class GtkWebViewShell : public WebViewShell {
 public:
  GtkWebViewShell();
  ~GtkWebViewShell() override;

  Status build(WebViewShellSetup setup) override;
  std::shared_ptr<AppHandle> handle() override;
  std::shared_ptr<PluginHost> plugin_host() override;
  std::shared_ptr<Windowing> windowing() override;
  int run(std::function<void()> on_ready, RunEventHandler on_run_event) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlex
