#include "gtk/shell_impl.h"

namespace brindlex {
namespace gtk {
namespace {

// gives the token in XDG_ACTIVATION_TOKEN (Wayland's name) or DESKTOP_STARTUP_ID (the older
// one). GTK 3 sends only the second, which it reads as the program is loaded, as the
// activation's "desktop-startup-id"; the running copy shows its window with that token, and a
// compositor moves the focus only for a token that it issued for the user's input. So the
// second launch adds the Wayland one when there is no other, under both names (newer GLib
// and GTK read "activation-token").
struct ShellApplication {
  GtkApplication parent;
};
struct ShellApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(ShellApplication, shell_application, GTK_TYPE_APPLICATION)

void add_launcher_token(GApplication* application, GVariantBuilder* builder) {
  GVariantBuilder inherited;
  g_variant_builder_init(&inherited, G_VARIANT_TYPE_VARDICT);
  G_APPLICATION_CLASS(shell_application_parent_class)->add_platform_data(application, &inherited);
  GVariant* data = g_variant_ref_sink(g_variant_builder_end(&inherited));
  GVariantIter entries;
  g_variant_iter_init(&entries, data);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&entries, "{&sv}", &key, &value)) {
    g_variant_builder_add(builder, "{sv}", key, value);
    g_variant_unref(value);
  }
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token && *token && g_utf8_validate(token, -1, nullptr) &&
      !g_variant_lookup(data, "desktop-startup-id", "&s", nullptr)) {
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(token));
    g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
  }
  g_variant_unref(data);
}

void shell_application_class_init(ShellApplicationClass* type) {
  G_APPLICATION_CLASS(type)->add_platform_data = add_launcher_token;
}

void shell_application_init(ShellApplication*) {}

}  // namespace

GtkApplication* new_shell_application(const std::string& id) {
  return GTK_APPLICATION(g_object_new(shell_application_get_type(), "application-id", id.c_str(),
                                      "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
}

}  // namespace gtk

}  // namespace brindlex
