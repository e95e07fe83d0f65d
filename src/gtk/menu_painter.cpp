#include "gtk/menu_painter.h"

#include <map>
#include <string>

#include "shell/window_settings.h"

namespace brindlex::gtk {
namespace {

constexpr const char* kWindowMenuKey = "brindlex-page-menubar";
// The action that a disabled submenu names: never enabled, so the submenu cannot be opened.
constexpr const char* kOffAction = "page-menu-off";

// Fills a menu section by section: entries go into the current section, and a separator
// starts the next one; sections left empty are not added.
class MenuSections {
 public:
  explicit MenuSections(GMenu* menu) : menu_(menu), section_(g_menu_new()) {}
  ~MenuSections() {
    close();
    g_object_unref(section_);
  }
  MenuSections(const MenuSections&) = delete;
  MenuSections& operator=(const MenuSections&) = delete;

  GMenu* current() { return section_; }
  void separator() {
    close();
    g_object_unref(section_);
    section_ = g_menu_new();
  }

 private:
  void close() {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section_)) > 0)
      g_menu_append_section(menu_, nullptr, G_MENU_MODEL(section_));
  }

  GMenu* menu_;
  GMenu* section_;
};

GIcon* icon_of(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return G_ICON(pixbuf);
}

std::string off_action(GtkApplication* application) {
  if (!g_action_map_lookup_action(G_ACTION_MAP(application), kOffAction)) {
    GSimpleAction* off =
        g_simple_action_new_stateful(kOffAction, nullptr, g_variant_new_boolean(FALSE));
    g_simple_action_set_enabled(off, FALSE);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(off));
    g_object_unref(off);
  }
  return std::string("app.") + kOffAction;
}

// One painting of a menu: the submenus made so far, so that a submenu placed in several
// menus is made once and linked from each.
struct Painting {
  GtkApplication* application;
  MenuActions& actions;
  std::map<const MenuNode*, GMenu*> submenus;

  ~Painting() {
    for (const auto& [node, submenu] : submenus) g_object_unref(submenu);
  }

  // The accelerator of entry in GTK's notation, or a failure when it cannot be drawn.
  static Result<std::string> accelerator_of(const MenuNode& entry) {
    if (entry.accelerator.empty()) return std::string();
    std::string accel = gtk_accelerator(entry.accelerator);
    if (accel.empty())
      return fail("invalid accelerator `" + entry.accelerator + "` for menu item `" + entry.id +
                  "`");
    return accel;
  }

  // The entry of a standard item, or null for a separator and for the items left out.
  Result<GMenuItem*> standard_entry(const MenuNode& item, MenuSections& sections) {
    if (item.standard == StandardItem::Separator) {
      sections.separator();
      return nullptr;
    }
    const StandardItemFacts& facts = standard_item_facts(item.standard);
    std::string action;
    if (item.standard == StandardItem::About) {
      action = actions.about_action(application, item);
    } else if (!has_linux_counterpart(item.standard)) {
      return nullptr;
    } else {
      if (facts.scope == ActionScope::Application)
        actions.standard_action(application, item.standard);
      action =
          (facts.scope == ActionScope::Application ? "app." : "win.") + std::string(facts.action);
    }
    auto accel = accelerator_of(item);
    if (!accel) return fail(accel.error());
    if (!accel->empty() && item.accelerator_use == AcceleratorUse::Bound)
      actions.bind(application, action, *accel);
    GMenuItem* entry = g_menu_item_new(item.text.c_str(), action.c_str());
    if (!accel->empty()) g_menu_item_set_attribute(entry, "accel", "s", accel->c_str());
    return entry;
  }

  // The entry of one of ours: its action runs it, and its accelerator is bound to that action.
  Result<GMenuItem*> own_entry(const MenuNode& item) {
    auto accel = accelerator_of(item);
    if (!accel) return fail(accel.error());
    const std::string action = actions.entry_action(application, item);
    actions.bind(application, action,
                 item.accelerator_use == AcceleratorUse::Bound ? *accel : std::string());
    GMenuItem* entry = g_menu_item_new(item.text.c_str(), action.c_str());
    if (!accel->empty()) g_menu_item_set_attribute(entry, "accel", "s", accel->c_str());
    return entry;
  }

  // Recursion is bounded by the nesting bound of the models that menus come from.
  Status add_items(GMenu* menu, const MenuNode& parent) {
    MenuSections sections(menu);
    for (const auto& shared : parent.items) {
      const MenuNode& item = *shared;
      Result<GMenuItem*> entry = nullptr;
      switch (item.kind) {
        case MenuNodeKind::Menu:
          break;
        case MenuNodeKind::Submenu: {
          GMenu*& submenu = submenus[&item];  // a map's references outlive its later inserts
          if (!submenu) {
            submenu = g_menu_new();
            if (Status filled = add_items(submenu, item); !filled) return filled;
          }
          entry = g_menu_item_new_submenu(item.text.c_str(), G_MENU_MODEL(submenu));
          if (!item.enabled)
            g_menu_item_set_attribute(*entry, "submenu-action", "s",
                                      off_action(application).c_str());
          break;
        }
        case MenuNodeKind::Standard:
          entry = standard_entry(item, sections);
          break;
        case MenuNodeKind::Item:
        case MenuNodeKind::Check:
        case MenuNodeKind::Icon:
          entry = own_entry(item);
          break;
      }
      if (!entry) return fail(entry.error());
      if (!*entry) continue;
      if (item.icon) {
        GIcon* icon = icon_of(*item.icon);
        g_menu_item_set_icon(*entry, icon);
        g_object_unref(icon);
      }
      g_menu_append_item(sections.current(), *entry);
      g_object_unref(*entry);
    }
    return Status::success();
  }
};

}  // namespace

std::string gtk_accelerator_syntax(const Accelerator& accelerator) {
  std::string text;
  if (has_modifier(accelerator.modifiers, AcceleratorModifier::Control)) text += "<Control>";
  if (has_modifier(accelerator.modifiers, AcceleratorModifier::Alt)) text += "<Alt>";
  if (has_modifier(accelerator.modifiers, AcceleratorModifier::Shift)) text += "<Shift>";
  if (has_modifier(accelerator.modifiers, AcceleratorModifier::Super)) text += "<Super>";
  return text + accelerator.key;
}

std::string gtk_accelerator(std::string_view accelerator) {
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return {};
  std::string text = gtk_accelerator_syntax(*parsed);
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(text.c_str(), &key, &mods);
  return key == 0 ? std::string() : text;
}

Result<GMenu*> MenuPainter::paint(GtkApplication* application, const MenuNode& menu) {
  GMenu* model = g_menu_new();
  Painting painting{application, actions_, {}};
  if (Status painted = painting.add_items(model, menu); !painted) {
    g_object_unref(model);
    return fail(painted.error());
  }
  return model;
}

Status MenuPainter::set_application_menu(GtkApplication* application, const MenuNode& menu) {
  if (!application) return fail("the application is not running");
  auto model = paint(application, menu);
  if (!model) return fail(model.error());
  // The open windows draw the application's bar from the model they were built with, and
  // follow changes to it but not a new one: the page's entries go into that same model.
  GMenuModel* current = gtk_application_get_menubar(application);
  if (current && G_IS_MENU(current)) {
    GMenu* bar = G_MENU(current);
    g_menu_remove_all(bar);
    const int count = g_menu_model_get_n_items(G_MENU_MODEL(*model));
    for (int i = 0; i < count; ++i) {
      GMenuItem* item = g_menu_item_new_from_model(G_MENU_MODEL(*model), i);
      g_menu_append_item(bar, item);
      g_object_unref(item);
    }
  } else {
    gtk_application_set_menubar(application, G_MENU_MODEL(*model));
  }
  g_object_unref(*model);
  return Status::success();
}

Status MenuPainter::set_window_menu(GtkWindow* window, const MenuNode& menu) {
  GtkApplication* application = gtk_window_get_application(window);
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!application || !box || !GTK_IS_BOX(box)) return fail("window not found");
  auto model = paint(application, menu);
  if (!model) return fail(model.error());
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kWindowMenuKey)))
    gtk_widget_destroy(old);
  GtkWidget* bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(*model));
  g_object_unref(*model);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  gtk_widget_show_all(bar);
  g_object_set_data(G_OBJECT(window), kWindowMenuKey, bar);
  // The window's own bar takes the place of the application's.
  if (GTK_IS_APPLICATION_WINDOW(window))
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  return Status::success();
}

Status MenuPainter::popup(GtkWindow* window, const MenuNode& menu, std::optional<PagePoint> at) {
  GtkApplication* application = gtk_window_get_application(window);
  if (!application) return fail("window not found");
  auto model = paint(application, menu);
  if (!model) return fail(model.error());
  GtkWidget* popup = gtk_menu_new_from_model(G_MENU_MODEL(*model));
  g_object_unref(*model);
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
