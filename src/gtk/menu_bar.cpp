#include "gtk/about_dialog.h"
#include "gtk/menu_painter.h"
#include "gtk/shell_impl.h"

namespace brindlex {
namespace {

// The actions of the application's menu bar, which is drawn once before the application
// starts: an item of ours is an application action by its id that reports a menu event,
// About shows the package, and the bound accelerators are set at start-up.
class MenuBarActions : public gtk::MenuActions {
 public:
  explicit MenuBarActions(GtkWebViewShell::Impl& shell) : shell_(shell) {}

  std::string entry_action(GtkApplication* application, const MenuNode& entry) override {
    auto [it, added] = shell_.custom_actions.try_emplace(
        entry.id, "custom-" + std::to_string(shell_.custom_actions.size()));
    const std::string name = it->second;
    if (added) {
      add_action(application, name, [shell = &shell_, id = entry.id] {
        if (shell->setup.menu_event) shell->setup.menu_event(*shell->handle, id);
      });
      if (!entry.enabled)
        g_simple_action_set_enabled(
            G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(application), name.c_str())),
            FALSE);
    }
    return "app." + name;
  }

  std::string about_action(GtkApplication* application, const MenuNode& entry) override {
    add_action(application, "about",
               [application, facts = entry.about ? *entry.about : AboutFacts{}] {
                 gtk::show_about_dialog(gtk_application_get_active_window(application), facts);
               });
    return "app.about";
  }

  void standard_action(GtkApplication* application, StandardItem item) override {
    // The actions outlive this object: they hold the shell itself.
    if (item == StandardItem::Quit)
      add_action(application, "quit", [shell = &shell_] { shell->quit(); });
  }

  void bind(GtkApplication*, const std::string& action, const std::string& accelerator) override {
    if (accelerator.empty()) return;
    for (const auto& [bound, accel] : shell_.accelerators)
      if (bound == action) return;
    shell_.accelerators.emplace_back(action, accelerator);
  }

 private:
  static void add_action(GtkApplication* application, const std::string& name,
                         std::function<void()> run) {
    GActionMap* actions = G_ACTION_MAP(application);
    if (g_action_map_lookup_action(actions, name.c_str())) return;
    gtk::add_function_action(actions, name, std::move(run));
  }

  GtkWebViewShell::Impl& shell_;
};

}  // namespace

Status GtkWebViewShell::Impl::build_menu(const MenuNode& menu) {
  if (menu.items.empty()) return Status::success();
  MenuBarActions actions(*this);
  auto model = gtk::MenuPainter(actions).paint(application, menu);
  if (!model) return fail(model.error());
  menubar = *model;
  return Status::success();
}

}  // namespace brindlex
