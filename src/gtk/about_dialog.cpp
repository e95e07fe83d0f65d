#include "gtk/about_dialog.h"

namespace brindlex::gtk {

void show_about_dialog(GtkWindow* parent, const AboutFacts& facts) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, facts.name.c_str());
  if (!facts.version.empty()) gtk_about_dialog_set_version(about, facts.version.c_str());
  if (!facts.description.empty()) gtk_about_dialog_set_comments(about, facts.description.c_str());
  if (!facts.website.empty()) gtk_about_dialog_set_website(about, facts.website.c_str());
  if (!facts.copyright.empty())
    gtk_about_dialog_set_copyright(about, ("Copyright \u00a9 " + facts.copyright).c_str());
  if (!facts.authors.empty()) {
    const char* authors[] = {facts.authors.c_str(), nullptr};
    gtk_about_dialog_set_authors(about, authors);
  }
  // Without a logo of its own the dialog shows the windows' default pixels.
  if (const char* icon = gtk_window_get_default_icon_name())
    gtk_about_dialog_set_logo_icon_name(about, icon);
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace brindlex::gtk
