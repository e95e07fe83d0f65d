#pragma once

// The web context that every view of the shell shares: its website data and cache folders,
// the page scheme, the web extension, the sandbox and downloads.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "gtk/gtk_shell.h"

namespace brindlex {

// Where the web views keep their website data (local storage, IndexedDB, cookies, HSTS) and
// their caches: folders of the application's own, named by its identifier, so that the page's
// saved data does not depend on what the executable is called.
struct WebsiteDataFolders {
  std::filesystem::path data;   // {app data folder}/webkit
  std::filesystem::path cache;  // {app cache folder}/webkit
};

// Nothing without a home folder.
std::optional<WebsiteDataFolders> website_data_folders_for(std::string_view identifier);

// The application's own folders (configuration, data, cache, the state folder and its logs)
// and the two website data folders: created 0700 before WebKit writes into them, as the XDG
// base directory rules ask, and closed to others where an earlier version left them open.
// Only these folders are changed, never what is in them or above them. The error text names
// each folder that could not be made private; the others are still made so.
Status make_app_folders_private(std::string_view identifier);

// Moves what WebKit kept in an earlier folder (its default one, named after the executable)
// into `to`, entry by entry, for the entries WebKit itself makes. An entry that `to` has
// already is never overwritten: the earlier one stays where it is. `from` is removed when
// the move empties it. Nothing happens when `from` does not exist or is `to` or holds it.
// The error text names the first entry that could not be moved; the others are still moved.
Status adopt_earlier_website_data(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// The name the program went by before it took the application id: what GLib was told, or
// the executable's file name. WebKit named its default data folders after it.
std::string program_name_before_identity();

namespace gtk {

// The web context over the application's own website data and cache folders (with what WebKit
// kept under earlier_name moved over first), serving the page scheme, with the web extension
// where there is one, in WebKit's sandbox where bubblewrap can run, and with downloads asked
// for in a save dialog.
WebKitWebContext* new_shell_web_context(GtkWebViewShell::Impl& shell,
                                        const std::string& earlier_name);

}  // namespace gtk
}  // namespace brindlex
