#include "gtk/page_menu_painter.h"
#include "gtk/shell_impl.h"

namespace brindlex {

Status GtkWebViewShell::Impl::build_menu(const MenuBarSpec& spec) {
  if (spec.submenus.empty()) return Status::success();
  menubar = g_menu_new();
  GActionMap* app_actions = G_ACTION_MAP(application);

  auto add_app_action = [&](const std::string& name, std::function<void()> run) {
    if (g_action_map_lookup_action(app_actions, name.c_str())) return;
    gtk::add_function_action(app_actions, name, std::move(run));
  };

  for (const SubmenuSpec& submenu : spec.submenus) {
    GMenu* menu = g_menu_new();
    auto sections = std::make_unique<gtk::MenuSections>(menu);
    for (const MenuItemSpec& item : submenu.items) {
      std::string text;
      std::string action;
      std::string accel;
      // Shown beside the entry only: the web view answers these keys itself, so that the
      // page (a terminal, say) still receives them.
      std::string shown;
      switch (item.role) {
        case MenuRole::Separator:
          sections->separator();
          continue;
        case MenuRole::Custom: {
          auto [it, added] = custom_actions.try_emplace(
              item.id, "custom-" + std::to_string(custom_actions.size()));
          const std::string name = it->second;
          if (added) {
            const std::string id = item.id;
            add_app_action(name, [this, id] {
              if (setup.menu_event) setup.menu_event(*handle, id);
            });
            if (!item.accelerator.empty()) {
              const std::string gtk = gtk::gtk_accelerator(item.accelerator);
              if (gtk.empty())
                return fail("invalid accelerator `" + item.accelerator + "` for menu item `" +
                            item.id + "`");
              accelerators.emplace_back("app." + name, gtk);
            }
            if (!item.enabled)
              g_simple_action_set_enabled(
                  G_SIMPLE_ACTION(g_action_map_lookup_action(app_actions, name.c_str())), FALSE);
          }
          text = item.text;
          action = "app." + name;
          break;
        }
        case MenuRole::About:
          text = "_About " + spec.about_name;
          action = "app.about";
          add_app_action(
              "about", [this, facts = gtk::AboutFacts{spec.about_name, spec.about_version,
                                                      spec.about_description, spec.about_website,
                                                      spec.about_copyright, spec.about_authors}] {
                gtk::show_about_dialog(gtk_application_get_active_window(application), facts);
              });
          break;
        case MenuRole::Quit:
          text = "_Quit";
          action = "app.quit";
          accel = "<Control>q";
          add_app_action("quit", [this] { quit(); });
          break;
        // The platform's other items, where GTK has a counterpart.
        case MenuRole::CloseWindow:
          text = "_Close Window";
          action = "win.close";
          accel = "<Control>w";
          break;
        case MenuRole::Undo:
          text = "_Undo";
          action = "win.undo";
          shown = "<Control>z";
          break;
        case MenuRole::Redo:
          text = "_Redo";
          action = "win.redo";
          shown = "<Shift><Control>z";
          break;
        case MenuRole::Cut:
          text = "Cu_t";
          action = "win.cut";
          shown = "<Control>x";
          break;
        case MenuRole::Copy:
          text = "_Copy";
          action = "win.copy";
          shown = "<Control>c";
          break;
        case MenuRole::Paste:
          text = "_Paste";
          action = "win.paste";
          shown = "<Control>v";
          break;
        case MenuRole::SelectAll:
          text = "Select _All";
          action = "win.select-all";
          shown = "<Control>a";
          break;
        case MenuRole::ToggleFullScreen:
          text = "Toggle _Full Screen";
          action = "win.toggle-fullscreen";
          accel = "F11";
          break;
        case MenuRole::Minimize:
          text = "Mi_nimize";
          action = "win.minimize";
          break;
        case MenuRole::Zoom:
          text = "Ma_ximize";
          action = "win.zoom";
          break;
        // Services, Hide and Hide Others have no counterpart on Linux desktops.
        case MenuRole::Services:
        case MenuRole::Hide:
        case MenuRole::HideOthers:
          continue;
      }
      if (!accel.empty()) accelerators.emplace_back(action, accel);
      GMenuItem* entry = g_menu_item_new(text.c_str(), action.c_str());
      if (!shown.empty()) g_menu_item_set_attribute(entry, "accel", "s", shown.c_str());
      g_menu_append_item(sections->current(), entry);
      g_object_unref(entry);
    }
    sections.reset();
    g_menu_append_submenu(menubar, submenu.title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  return Status::success();
}

}  // namespace brindlex
