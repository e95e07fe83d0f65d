#include "gtk/shell_impl.h"

#include <cstdio>

namespace brindlex {
namespace gtk {
namespace {

// A download is written only where the user chose, in the desktop's save dialog (the name the
// server suggested, in the Downloads folder). With no window on the screen to ask over, it is
// refused with one line on standard error.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!toplevel || !GTK_IS_WINDOW(toplevel) || !gtk_widget_get_mapped(toplevel)) {
    std::fprintf(stderr,
                 "brindlex: the download of %s was refused: no window to ask where to save it\n",
                 uri ? uri : "a file");
    webkit_download_cancel(download);
    return TRUE;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save File", GTK_WINDOW(toplevel), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(file_chooser, downloads ? downloads : g_get_home_dir());
  // Only the last part of what the server suggests: a name, never a path.
  gchar* name =
      g_path_get_basename(suggested_name && *suggested_name ? suggested_name : "download");
  gtk_file_chooser_set_current_name(file_chooser, name);
  g_free(name);
  g_object_ref(download);
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint answer, gpointer data) {
                     auto* download = static_cast<WebKitDownload*>(data);
                     gchar* chosen = answer == GTK_RESPONSE_ACCEPT
                                         ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                                         : nullptr;
                     if (chosen) {
                       webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked
                       webkit_download_set_destination(download, chosen);
                     } else {
                       webkit_download_cancel(download);
                     }
                     g_free(chosen);
                     g_object_unref(download);
                     g_object_unref(dialog);
                   }),
                   download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;  // the destination comes with the answer
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace gtk

}  // namespace brindlex
