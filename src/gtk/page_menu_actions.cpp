#include "gtk/page_menu_actions.h"

#include "gtk/about_dialog.h"

namespace brindlex::gtk {
namespace {

constexpr const char* kAboutKey = "brindlex-about";

struct ActionTarget {
  PageMenuActivated* activated;
  GtkApplication* application;
  std::uint32_t rid;
};

void on_page_action(GSimpleAction*, GVariant*, gpointer data) {
  auto* target = static_cast<ActionTarget*>(data);
  (*target->activated)(gtk_application_get_active_window(target->application), target->rid);
}

void release_target(gpointer data, GClosure*) { delete static_cast<ActionTarget*>(data); }

void on_about(GSimpleAction*, GVariant*, gpointer data) {
  auto* about = static_cast<AboutFacts*>(g_object_get_data(G_OBJECT(data), kAboutKey));
  GtkApplication* application = GTK_APPLICATION(g_application_get_default());
  GtkWindow* parent = application ? gtk_application_get_active_window(application) : nullptr;
  if (about) show_about_dialog(parent, *about);
}

std::string action_name(std::uint32_t rid) { return "page-menu-" + std::to_string(rid); }

}  // namespace

std::string PageMenuActions::about_action(GtkApplication* application, const MenuNode& entry) {
  // About with the page's own name and version.
  const std::string name = action_name(entry.rid);
  GActionMap* actions = G_ACTION_MAP(application);
  GAction* existing = g_action_map_lookup_action(actions, name.c_str());
  if (!existing) {
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_about), action);
    g_action_map_add_action(actions, G_ACTION(action));
    g_object_unref(action);
    existing = G_ACTION(action);
  }
  g_object_set_data_full(G_OBJECT(existing), kAboutKey,
                         new AboutFacts(entry.about ? *entry.about : AboutFacts{}),
                         [](gpointer p) { delete static_cast<AboutFacts*>(p); });
  return "app." + name;
}

std::string PageMenuActions::entry_action(GtkApplication* application, const MenuNode& entry) {
  const std::string name = action_name(entry.rid);
  GActionMap* actions = G_ACTION_MAP(application);
  GAction* existing = g_action_map_lookup_action(actions, name.c_str());
  if (!existing) {
    GSimpleAction* action = entry.kind == MenuNodeKind::Check
                                ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                               g_variant_new_boolean(entry.checked))
                                : g_simple_action_new(name.c_str(), nullptr);
    // A check entry flips in the page's model, which shows it again: GTK must not flip it.
    g_signal_connect_data(action, "activate", G_CALLBACK(on_page_action),
                          new ActionTarget{&activated_, application, entry.rid}, release_target,
                          GConnectFlags(0));
    g_action_map_add_action(actions, G_ACTION(action));
    g_object_unref(action);
    existing = G_ACTION(action);
  }
  GSimpleAction* action = G_SIMPLE_ACTION(existing);
  g_simple_action_set_enabled(action, entry.enabled);
  if (entry.kind == MenuNodeKind::Check)
    g_simple_action_set_state(action, g_variant_new_boolean(entry.checked));
  return "app." + name;
}

void PageMenuActions::bind(GtkApplication* application, const std::string& action,
                           const std::string& accelerator) {
  // The page's entries change: an accelerator taken away is unbound.
  const char* accels[] = {accelerator.c_str(), nullptr};
  const char* none[] = {nullptr};
  gtk_application_set_accels_for_action(application, action.c_str(),
                                        accelerator.empty() ? none : accels);
}

}  // namespace brindlex::gtk
