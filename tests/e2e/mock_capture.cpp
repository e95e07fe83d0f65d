// Linked into the windows test's application only: turns on WebKit's mock capture devices in
// every web view as it is realized, so that a page's getUserMedia finds a microphone and a
// camera under Xvfb and its permission request goes to the application's media policy.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean on_realize(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
  if (n_params < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (object && WEBKIT_IS_WEB_VIEW(object)) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(object));
    g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
  }
  return TRUE;  // stay installed
}

__attribute__((constructor)) void install_mock_capture_hook() {
  gpointer widget_class = g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, nullptr,
                             nullptr);
  g_type_class_unref(widget_class);
}

}  // namespace
