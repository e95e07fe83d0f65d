#include "gtk/gtk_plugin_host.h"
#include "gtk/main_loop.h"
#include "gtk/page_menu_actions.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace brindlex {
namespace {

using gtk::on_main;
using gtk::post_to_main;

std::string text_of(const char* text) { return text ? text : ""; }

// ---- dialogs ----

// One open message dialog: done runs once, from the response or, failing that, the end of
// the dialog (its parent closed under it).
struct MessageDialogState {
  std::function<void(std::optional<std::size_t>)> done;
  std::size_t buttons = 0;

  void finish(std::optional<std::size_t> choice) {
    if (!done) return;
    auto callback = std::move(done);
    done = nullptr;
    callback(choice);
  }
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageDialogState*>(data);
  std::optional<std::size_t> choice;
  if (response >= 0 && static_cast<std::size_t>(response) < state->buttons)
    choice = static_cast<std::size_t>(response);
  state->finish(choice);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_message_destroyed(GtkWidget*, gpointer data) {
  auto* state = static_cast<MessageDialogState*>(data);
  state->finish(std::nullopt);
  delete state;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

struct FileDialogState {
  GtkFileChooserNative* chooser = nullptr;
  std::function<void(gint, GtkFileChooser*)> done;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FileDialogState*>(data);
  state->done(response, GTK_FILE_CHOOSER(dialog));
  g_object_unref(state->chooser);
  delete state;
}

// Builds and shows a native file chooser; done gets the response and the chooser.
Status show_file_chooser(GtkWindow* parent, const FileDialogSpec& spec, GtkFileChooserAction action,
                         std::function<void(gint, GtkFileChooser*)> done) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      spec.title.empty() ? nullptr : spec.title.c_str(), parent, action, accept, "_Cancel");
  if (!chooser) return fail("the file chooser could not be created");
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN || action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
    gtk_file_chooser_set_select_multiple(file_chooser, spec.multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  for (const FileFilter& filter : spec.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(file_chooser, gtk_filter);  // takes the floating reference
  }
  if (spec.default_path && !spec.default_path->empty()) {
    const std::string& path = *spec.default_path;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(file_chooser, path.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* folder = g_path_get_dirname(path.c_str());
      gchar* name = g_path_get_basename(path.c_str());
      if (g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(file_chooser, folder);
      gtk_file_chooser_set_current_name(file_chooser, name);
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(file_chooser, path.c_str());
    }
  }
  auto* state = new FileDialogState{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_file_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return Status::success();
}

class GtkPluginHost : public PluginHost {
 public:
  explicit GtkPluginHost(std::shared_ptr<gtk::GtkWindowing> windowing)
      : windowing_(std::move(windowing)),
        shell_(*windowing_),
        page_menu_actions_(
            [this](GtkWindow* window, std::uint32_t rid) { page_menu_item(window, rid); }),
        painter_(page_menu_actions_) {}

  void show_message(MessageDialogSpec spec,
                    std::function<void(std::optional<std::size_t>)> done) override {
    post_to_main([this, spec = std::move(spec), done = std::move(done)]() mutable {
      GtkWindow* parent = shell_.window(spec.window_label);
      GtkWidget* dialog = gtk_message_dialog_new(
          parent, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
          message_type(spec.kind), GTK_BUTTONS_NONE, "%s", spec.message.c_str());
      if (!dialog) {
        done(std::nullopt);
        return;
      }
      if (!spec.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
      if (spec.buttons.empty()) spec.buttons.push_back("Ok");
      for (std::size_t i = 0; i < spec.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[i].c_str(), static_cast<gint>(i));
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
      auto* state = new MessageDialogState{std::move(done), spec.buttons.size()};
      g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
      g_signal_connect(dialog, "destroy", G_CALLBACK(on_message_destroyed), state);
      gtk_widget_show_all(dialog);
    });
  }

  void show_open_dialog(FileDialogSpec spec,
                        std::function<void(Result<std::vector<std::string>>)> done) override {
    post_to_main([this, spec = std::move(spec), done]() mutable {
      const GtkFileChooserAction action =
          spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      Status shown = show_file_chooser(shell_.window(spec.window_label), spec, action,
                                       [done](gint response, GtkFileChooser* c) {
                                         std::vector<std::string> paths;
                                         if (response == GTK_RESPONSE_ACCEPT) {
                                           GSList* names = gtk_file_chooser_get_filenames(c);
                                           for (GSList* n = names; n; n = n->next)
                                             paths.push_back(text_of(static_cast<char*>(n->data)));
                                           g_slist_free_full(names, g_free);
                                         }
                                         done(std::move(paths));
                                       });
      if (!shown) done(fail(shown.error()));
    });
  }

  void show_save_dialog(FileDialogSpec spec,
                        std::function<void(Result<std::optional<std::string>>)> done) override {
    post_to_main([this, spec = std::move(spec), done]() mutable {
      Status shown =
          show_file_chooser(shell_.window(spec.window_label), spec, GTK_FILE_CHOOSER_ACTION_SAVE,
                            [done](gint response, GtkFileChooser* c) {
                              std::optional<std::string> path;
                              if (response == GTK_RESPONSE_ACCEPT) {
                                if (gchar* name = gtk_file_chooser_get_filename(c)) {
                                  path = name;
                                  g_free(name);
                                }
                              }
                              done(std::move(path));
                            });
      if (!shown) done(fail(shown.error()));
    });
  }

  void emit_to(const std::string& target, std::string_view event,
               std::string payload_json) override {
    shell_.emit_to(target, event, std::move(payload_json));
  }

  Status set_page_menu(const std::string& window_label, MenuNode menu) override {
    return on_main([&]() -> Status {
      if (window_label.empty()) {
        GtkApplication* application = GTK_APPLICATION(g_application_get_default());
        return painter_.set_application_menu(application, menu);
      }
      GtkWindow* window = shell_.window(window_label);
      if (!window) return fail("window not found");
      return painter_.set_window_menu(window, menu);
    });
  }

  Status popup_page_menu(const std::string& window_label, MenuNode menu,
                         std::optional<PagePoint> at) override {
    return on_main([&]() -> Status {
      GtkWindow* window = shell_.window(window_label);
      if (!window) return fail("window not found");
      return painter_.popup(window, menu, at);
    });
  }

  void on_page_menu_item(
      std::function<void(const std::string& window_label, std::uint32_t rid)> activated) override {
    std::lock_guard lock(item_mutex_);
    on_item_ = std::move(activated);
  }

 private:
  // Main thread: an entry of a page menu was chosen in window.
  void page_menu_item(GtkWindow* window, std::uint32_t rid) {
    std::string label;
    for (const std::string& candidate : shell_.window_labels())
      if (shell_.window(candidate) == window) label = candidate;
    std::function<void(const std::string&, std::uint32_t)> on_item;
    {
      std::lock_guard lock(item_mutex_);
      on_item = on_item_;
    }
    if (on_item && !label.empty()) on_item(label, rid);
  }

  std::shared_ptr<gtk::GtkWindowing> windowing_;
  gtk::GtkWindowing& shell_;  // the windows that dialogs and menus go to, and events
  gtk::PageMenuActions page_menu_actions_;
  gtk::MenuPainter painter_;
  std::mutex item_mutex_;
  std::function<void(const std::string&, std::uint32_t)> on_item_;
};

}  // namespace

std::shared_ptr<PluginHost> make_gtk_plugin_host(std::shared_ptr<gtk::GtkWindowing> windowing) {
  return std::make_shared<GtkPluginHost>(std::move(windowing));
}

}  // namespace brindlex
