#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/menu_model.h"
#include "shell/page_images.h"

namespace brindlex {

enum class MessageKind { Info, Warning, Error };

// A native message dialog: the buttons in the order shown, the first the default.
struct MessageDialogSpec {
  std::string window_label;  // the calling window, the dialog's parent when it exists
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::vector<std::string> buttons;  // e.g. {"Ok"}, {"Ok", "Cancel"}, {"Yes", "No"}
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// A native file chooser.
struct FileDialogSpec {
  std::string window_label;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;   // open: more than one file
  bool directory = false;  // open: choose folders
};

// A point within a window's content, in logical pixels or in the display's own.
struct PagePoint {
  double x = 0;
  double y = 0;
  bool physical = false;
};

// What the plugins ask of the display side of the shell. Abstract so that the plugins run
// without a display in tests; the GTK shell implements it, tests/support has a fake. Every
// member may be called from any thread: the shell marshals the work to its main loop.
class PluginHost {
 public:
  virtual ~PluginHost() = default;

  // Shows a message dialog without blocking the caller. done runs once, on the main loop,
  // with the index of the chosen button, or nothing when the dialog was dismissed (Escape,
  // the window closed) or could not be shown.
  virtual void show_message(MessageDialogSpec spec,
                            std::function<void(std::optional<std::size_t>)> done) = 0;

  // Shows a file chooser for opening (spec.multiple, spec.directory apply) without blocking.
  // done runs once, on the main loop, with the chosen absolute paths (empty when cancelled)
  // or an error text when no chooser could be shown.
  virtual void show_open_dialog(FileDialogSpec spec,
                                std::function<void(Result<std::vector<std::string>>)> done) = 0;

  // Same for saving: one path, or nothing when cancelled.
  virtual void show_save_dialog(FileDialogSpec spec,
                                std::function<void(Result<std::optional<std::string>>)> done) = 0;

  // Sends an event to the windows whose label is target only, as Windowing::emit_to does
  // (the GTK shell hands it on to its windowing).
  virtual void emit_to(const std::string& target, std::string_view event,
                       std::string payload_json) = 0;

  // Shows a menu that the page built (a copy as it stands, so that the display side never
  // shares the page's model) as the menu bar of the window window_label, or, with an empty
  // label, of every window in place of the application's own. Showing it again
  // replaces what was shown. Fails with "window not found" for an unknown window. Blocks
  // until the main loop has done it; never call it from the main loop.
  virtual Status set_page_menu(const std::string& window_label, MenuNode menu) = 0;

  // Pops a menu that the page built up over the window window_label, at the point at
  // (relative to the window's content), or at the pointer. Returns once the menu is shown.
  virtual Status popup_page_menu(const std::string& window_label, MenuNode menu,
                                 std::optional<PagePoint> at) = 0;

  // Where the activations of the page's menu entries go: the window that the menu was used
  // in and the entry's rid. Set once, before any page menu is shown; runs on the main loop.
  virtual void on_page_menu_item(
      std::function<void(const std::string& window_label, std::uint32_t rid)> activated) = 0;
};

}  // namespace brindlex
