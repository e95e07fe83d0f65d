#include "gtk/page_menu_painter.h"

#include <cstring>
#include <string>

#include "shell/accelerator.h"
#include "shell/window_settings.h"

namespace brindlex::gtk {
namespace {

constexpr const char* kWindowMenuKey = "brindlex-page-menubar";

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

GIcon* icon_of(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return G_ICON(pixbuf);
}

// The action of a standard entry; empty where Linux desktops have no counterpart.
const char* predefined_action(PredefinedMenuItem item) {
  switch (item) {
    case PredefinedMenuItem::Copy:
      return "win.copy";
    case PredefinedMenuItem::Cut:
      return "win.cut";
    case PredefinedMenuItem::Paste:
      return "win.paste";
    case PredefinedMenuItem::SelectAll:
      return "win.select-all";
    case PredefinedMenuItem::Undo:
      return "win.undo";
    case PredefinedMenuItem::Redo:
      return "win.redo";
    case PredefinedMenuItem::Minimize:
      return "win.minimize";
    case PredefinedMenuItem::Maximize:
      return "win.zoom";
    case PredefinedMenuItem::Fullscreen:
      return "win.toggle-fullscreen";
    case PredefinedMenuItem::CloseWindow:
      return "win.close";
    case PredefinedMenuItem::Quit:
      return "app.quit";
    case PredefinedMenuItem::Separator:
    case PredefinedMenuItem::About:
    case PredefinedMenuItem::Hide:
    case PredefinedMenuItem::HideOthers:
    case PredefinedMenuItem::ShowAll:
    case PredefinedMenuItem::Services:
      return "";
  }
  return "";
}

void on_about(GSimpleAction*, GVariant*, gpointer data) {
  auto* about = static_cast<AboutFacts*>(g_object_get_data(G_OBJECT(data), "brindlex-about"));
  GtkApplication* application = GTK_APPLICATION(g_application_get_default());
  GtkWindow* parent = application ? gtk_application_get_active_window(application) : nullptr;
  if (about) show_about_dialog(parent, *about);
}

}  // namespace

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

std::string gtk_accelerator(std::string_view accelerator) {
  std::string text = accelerator_gtk_syntax(accelerator);
  if (text.empty()) return {};
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(text.c_str(), &key, &mods);
  return key == 0 ? std::string() : text;
}

std::string PageMenuPainter::action_for(GtkApplication* application, const PageMenuNode& item) {
  const std::string name = "page-menu-" + std::to_string(item.rid);
  GActionMap* actions = G_ACTION_MAP(application);
  GAction* existing = g_action_map_lookup_action(actions, name.c_str());
  if (item.kind == PageMenuKind::Predefined) {
    // About with the page's own name and version.
    if (!existing) {
      GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
      g_signal_connect(action, "activate", G_CALLBACK(on_about), action);
      g_action_map_add_action(actions, G_ACTION(action));
      g_object_unref(action);
      existing = G_ACTION(action);
    }
    g_object_set_data_full(G_OBJECT(existing), "brindlex-about",
                           new AboutFacts{item.about_name, item.about_version},
                           [](gpointer p) { delete static_cast<AboutFacts*>(p); });
    return "app." + name;
  }
  if (!existing) {
    GSimpleAction* action = item.kind == PageMenuKind::Check
                                ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                               g_variant_new_boolean(item.checked))
                                : g_simple_action_new(name.c_str(), nullptr);
    // A check entry flips in the page's model, which shows it again: GTK must not flip it.
    g_signal_connect_data(action, "activate", G_CALLBACK(on_page_action),
                          new ActionTarget{&activated_, application, item.rid}, release_target,
                          GConnectFlags(0));
    g_action_map_add_action(actions, G_ACTION(action));
    g_object_unref(action);
    existing = G_ACTION(action);
  }
  GSimpleAction* action = G_SIMPLE_ACTION(existing);
  g_simple_action_set_enabled(action, item.enabled);
  if (item.kind == PageMenuKind::Check)
    g_simple_action_set_state(action, g_variant_new_boolean(item.checked));
  const std::string detailed = "app." + name;
  const std::string accel =
      item.accelerator.empty() ? std::string() : gtk_accelerator(item.accelerator);
  const char* accels[] = {accel.c_str(), nullptr};
  const char* none[] = {nullptr};
  gtk_application_set_accels_for_action(application, detailed.c_str(),
                                        accel.empty() ? none : accels);
  return detailed;
}

void PageMenuPainter::add_items(GtkApplication* application, GMenu* menu,
                                const PageMenuNode& parent, SubmenuModels& made) {
  MenuSections sections(menu);
  for (const auto& shared : parent.items) {
    const PageMenuNode& item = *shared;
    GMenuItem* entry = nullptr;
    switch (item.kind) {
      case PageMenuKind::Menu:
        break;
      case PageMenuKind::Submenu: {
        // The nesting is bounded by the page's model; a shared submenu is filled once.
        GMenu*& submenu = made[&item];  // a map's references outlive its later inserts
        if (!submenu) {
          submenu = g_menu_new();
          add_items(application, submenu, item, made);
        }
        entry = g_menu_item_new_submenu(item.text.c_str(), G_MENU_MODEL(submenu));
        // A disabled submenu cannot be opened.
        if (!item.enabled)
          g_menu_item_set_attribute(entry, "submenu-action", "s", "app.page-menu-off");
        break;
      }
      case PageMenuKind::Predefined: {
        if (item.predefined == PredefinedMenuItem::Separator) {
          sections.separator();
          continue;
        }
        const std::string action = item.predefined == PredefinedMenuItem::About
                                       ? action_for(application, item)
                                       : predefined_action(item.predefined);
        if (action.empty()) continue;
        entry = g_menu_item_new(item.text.c_str(), action.c_str());
        break;
      }
      case PageMenuKind::MenuItem:
      case PageMenuKind::Check:
      case PageMenuKind::Icon: {
        const std::string action = action_for(application, item);
        entry = g_menu_item_new(item.text.c_str(), action.c_str());
        const std::string accel = gtk_accelerator(item.accelerator);
        if (!accel.empty()) g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
        break;
      }
    }
    if (!entry) continue;
    if (item.icon) {
      GIcon* icon = icon_of(*item.icon);
      g_menu_item_set_icon(entry, icon);
      g_object_unref(icon);
    }
    g_menu_append_item(sections.current(), entry);
    g_object_unref(entry);
  }
}

GMenu* PageMenuPainter::model_of(GtkApplication* application, const PageMenuNode& menu) {
  // The action that a disabled submenu names: never enabled.
  if (!g_action_map_lookup_action(G_ACTION_MAP(application), "page-menu-off")) {
    GSimpleAction* off =
        g_simple_action_new_stateful("page-menu-off", nullptr, g_variant_new_boolean(FALSE));
    g_simple_action_set_enabled(off, FALSE);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(off));
    g_object_unref(off);
  }
  GMenu* model = g_menu_new();
  SubmenuModels made;
  add_items(application, model, menu, made);
  for (const auto& [node, submenu] : made) g_object_unref(submenu);
  return model;
}

Status PageMenuPainter::set_application_menu(GtkApplication* application,
                                             const PageMenuNode& menu) {
  if (!application) return fail("the application is not running");
  GMenu* model = model_of(application, menu);
  // The open windows draw the application's bar from the model they were built with, and
  // follow changes to it but not a new one: the page's entries go into that same model.
  GMenuModel* current = gtk_application_get_menubar(application);
  if (current && G_IS_MENU(current)) {
    GMenu* bar = G_MENU(current);
    g_menu_remove_all(bar);
    const int count = g_menu_model_get_n_items(G_MENU_MODEL(model));
    for (int i = 0; i < count; ++i) {
      GMenuItem* item = g_menu_item_new_from_model(G_MENU_MODEL(model), i);
      g_menu_append_item(bar, item);
      g_object_unref(item);
    }
  } else {
    gtk_application_set_menubar(application, G_MENU_MODEL(model));
  }
  g_object_unref(model);
  return Status::success();
}

Status PageMenuPainter::set_window_menu(GtkWindow* window, const PageMenuNode& menu) {
  GtkApplication* application = gtk_window_get_application(window);
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!application || !box || !GTK_IS_BOX(box)) return fail("window not found");
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kWindowMenuKey)))
    gtk_widget_destroy(old);
  GMenu* model = model_of(application, menu);
  GtkWidget* bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(model));
  g_object_unref(model);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  gtk_widget_show_all(bar);
  g_object_set_data(G_OBJECT(window), kWindowMenuKey, bar);
  // The window's own bar takes the place of the application's.
  if (GTK_IS_APPLICATION_WINDOW(window))
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  return Status::success();
}

Status PageMenuPainter::popup(GtkWindow* window, const PageMenuNode& menu,
                              std::optional<PagePoint> at) {
  GtkApplication* application = gtk_window_get_application(window);
  if (!application) return fail("window not found");
  GMenu* model = model_of(application, menu);
  GtkWidget* popup = gtk_menu_new_from_model(G_MENU_MODEL(model));
  g_object_unref(model);
  // Attached to the window so that its actions and the application's resolve.
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window), nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // After the chosen entry has acted.
                     g_idle_add(
                         [](gpointer data) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(data));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (at && gdk) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    const double x = at->physical ? at->x / scale : at->x;
    const double y = at->physical ? at->y / scale : at->y;
    GdkRectangle rect{window_coordinate(x), window_coordinate(y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
  }
  return Status::success();
}

}  // namespace brindlex::gtk
