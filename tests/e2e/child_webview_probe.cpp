// End-to-end probe of the web views that the page places in a window, and of printing, in a
// real display. The page of window "main" creates a web view "kid" over its own (and one
// showing a web site from a local HTTP server) and is refused for bad options, an unknown
// window and taken labels; the placed page calls a command through the bridge as the window
// "main" and receives an event for every window and one sent to its own label; the web-view
// commands list and measure it; window_set_title leaves a window that holds placed views as
// it is and retitles one without; print answers at once for it and for the window's own web view
// while their dialogs are open, and a dialog left open goes with its window; once "main" is
// closed the placed view is gone. The calls go through the real permission set and plugin
// layer. Prints one JSON verdict and exits 0 when every check held.
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/managed_states.h"
#include "app/page_call.h"
#include "base/json.h"
#include "base/runtime.h"
#include "gtk/gtk_shell.h"
#include "platform/update_http.h"
#include "plugins/capability.h"
#include "plugins/plugins.h"
#include "shell/plugin_host.h"

namespace {

using brindlex::Json;

const char kProbePage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head><body><h1>probe</h1>
<script>
(async () => {
  const query = new URLSearchParams(location.search);
  const role = query.get('role');
  const report = (name, body) => window.brindlex.invoke('probe:' + name, body || {});
  const webview = (command, args) => window.brindlex.invoke('plugin:webview|' + command, args);
  const outcome = async (promise) => {
    try { return {ok: await promise}; } catch (error) { return {error: String(error)}; }
  };

  if (role === 'child') {
    const got = {};
    let arrived;
    const both = new Promise((resolve) => { arrived = resolve; });
    const check = () => { if (got.ping && got.direct) arrived(); };
    await window.brindlex.listen('probe:ping', (p) => { got.ping = p; check(); });
    await window.brindlex.listen('probe:direct', (p) => { got.direct = p; check(); });
    const title = await outcome(window.brindlex.invoke('plugin:window|title', {}));
    await report('child', {title});
    await both;
    await report('child-events', got);
    return;
  }

  if (role === 'other') {
    await window.brindlex.listen('probe:after', async () => {
      await report('after', {
        all: await outcome(webview('get_all_webviews', {})),
        size: await outcome(webview('webview_size', {label: 'kid'})),
        print: await outcome(webview('print', {label: 'kid'})),
      });
    });
    await report('loaded');
    return;
  }

  // The window "main".
  let strayDirect = 0;
  await window.brindlex.listen('probe:direct', () => { strayDirect++; });
  await window.brindlex.listen('probe:query', async () => {
    await report('query', {
      all: await outcome(webview('get_all_webviews', {})),
      size: await outcome(webview('webview_size', {label: 'kid'})),
      position: await outcome(webview('webview_position', {label: 'kid'})),
      mainPosition: await outcome(webview('webview_position', {})),
      strayDirect,
      // A window that holds placed web views keeps its title; one without any is retitled.
      retitleMain: await outcome(window.brindlex.invoke('window_set_title', {title: 'renamed'})),
      retitleKid: await outcome(window.brindlex.invoke('window_set_title',
          {label: 'kid', title: 'renamed'})),
      retitleOther: await outcome(window.brindlex.invoke('window_set_title',
          {label: 'other', title: 'probe other again'})),
      retitleNobody: await outcome(window.brindlex.invoke('window_set_title',
          {label: 'nobody', title: 'renamed'})),
      titleAfter: await outcome(window.brindlex.invoke('plugin:window|title', {})),
      otherTitleAfter: await outcome(window.brindlex.invoke('plugin:window|title',
          {label: 'other'})),
    });
  });
  await window.brindlex.listen('probe:print-own', async () => {
    await report('printed-own', {own: await outcome(webview('print', {}))});
  });
  await window.brindlex.listen('probe:print', async () => {
    await report('printed', {
      unknown: await outcome(webview('print', {label: 'nobody'})),
      known: await outcome(webview('print', {label: 'kid'})),
    });
  });
  const options = (changes) => Object.assign({label: 'kid', url: 'probe.html?role=child',
      x: 40, y: 30, width: 320, height: 200, transparent: true}, changes);
  const create = (windowLabel, opts) => outcome(webview('create_webview', {windowLabel, options: opts}));
  const c = {};
  c.noOptions = await outcome(webview('create_webview', {windowLabel: 'main'}));
  c.noWindowLabel = await outcome(webview('create_webview', {options: options({})}));
  c.emptyLabel = await create('main', options({label: ''}));
  c.badWidth = await create('main', options({width: 'wide'}));
  c.negativeX = await create('main', options({x: -5}));
  c.noHeight = await create('main', options({height: undefined}));
  c.badUrl = await create('main', options({url: 7}));
  c.unknownWindow = await create('nowhere', options({}));
  c.created = await create('main', options({}));
  c.duplicate = await create('main', options({}));
  c.windowTaken = await create('main', options({label: 'other'}));
  c.site = await create('main', options({label: 'site', url: query.get('site'), y: 260}));
  await report('created', c);
})().catch((error) => window.brindlex.invoke('probe:failed', {error: String(error)}));
</script></body></html>
)html";

const char kForeignPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>web site</title></head><body><h1>A web site</h1>
<script>
const report = (key, value) => fetch('/report?' + key + '=' + encodeURIComponent(value));
window.__brindlexDeliver = () => report('event', 'delivered');
report('api', typeof window.brindlex);
window.webkit.messageHandlers.brindlex.postMessage(['plugin:webview|get_all_webviews', '{}'])
  .then((reply) => report('direct', 'resolved ' + reply),
        (error) => report('direct', 'rejected ' + (error.message || error)));
</script></body></html>
)html";

struct Verdict {
  std::mutex mutex;
  std::map<std::string, Json> reports;  // by probe call name
  std::string child_caller;             // the window label the placed page's call carried
  std::map<std::string, std::string> foreign;
  // Print dialogs open while the page already had its answer: the placed web view's, the
  // window's own; and one still open after its window had closed.
  bool dialog_seen = false;
  bool own_dialog_seen = false;
  bool dialog_left = false;
  std::string failure;
};

Json ok(const Json& value) { return Json{{"ok", value}}; }
Json error(const std::string& text) { return Json{{"error", text}}; }
Json view(const char* label, const char* window) {
  return Json{{"label", label}, {"windowLabel", window}};
}

void expect(const Json& report, const char* key, const Json& want, std::string& why) {
  if (!report.contains(key) || report[key] != want)
    why += std::string(key) + " was " + (report.contains(key) ? report[key].dump() : "absent") +
           ", want " + want.dump() + "; ";
}

std::string judge(Verdict& v, bool timed_out) {
  std::string why = v.failure;
  if (timed_out) why += "timed out; ";
  const std::string invalid = "invalid webview options: ";
  const Json& c = v.reports["created"];
  expect(c, "noOptions", error(invalid + "an object is expected"), why);
  expect(c, "noWindowLabel",
         error("invalid args `windowLabel` for command `create_webview`: a string is expected"),
         why);
  expect(c, "emptyLabel", error(invalid + "a label is required"), why);
  expect(c, "badWidth", error(invalid + "`width` must be a number from 1 to 32767"), why);
  expect(c, "negativeX", error(invalid + "`x` must be a number from 0 to 32767"), why);
  expect(c, "noHeight", error(invalid + "`height` must be a number from 1 to 32767"), why);
  expect(c, "badUrl", error(invalid + "`url` must be a string"), why);
  expect(c, "unknownWindow", error("window not found"), why);
  expect(c, "created", ok(nullptr), why);
  expect(c, "duplicate", error("a webview with the label `kid` already exists"), why);
  expect(c, "windowTaken", error("a webview with the label `other` already exists"), why);
  expect(c, "site", ok(nullptr), why);

  if (v.child_caller != "main") why += "the placed page called as `" + v.child_caller + "`; ";
  expect(v.reports["child"], "title", ok("probe main"), why);
  expect(v.reports["child-events"], "ping", Json{{"n", 1}}, why);
  expect(v.reports["child-events"], "direct", Json{{"to", "kid"}}, why);

  const Json& q = v.reports["query"];
  expect(q, "all",
         ok(Json::array({view("main", "main"), view("other", "other"), view("kid", "main"),
                         view("site", "main")})),
         why);
  expect(q, "size", ok(Json{{"width", 320}, {"height", 200}}), why);
  expect(q, "strayDirect", 0, why);
  expect(q, "retitleMain", ok(false), why);
  expect(q, "retitleKid", ok(false), why);
  expect(q, "retitleOther", ok(true), why);
  expect(q, "retitleNobody", ok(false), why);
  expect(q, "titleAfter", ok("probe main"), why);
  expect(q, "otherTitleAfter", ok("probe other again"), why);
  // Placed at (40, 30) of the window's content, where the window's own web view starts.
  if (q.contains("position") && q.contains("mainPosition") && q["position"].contains("ok") &&
      q["mainPosition"].contains("ok")) {
    const Json& p = q["position"]["ok"];
    const Json& m = q["mainPosition"]["ok"];
    if (p.value("x", -1) - m.value("x", 0) != 40 || p.value("y", -1) - m.value("y", 0) != 30)
      why += "position " + p.dump() + " against the window's web view at " + m.dump() + "; ";
  } else {
    why += "positions missing; ";
  }

  const Json& p = v.reports["printed"];
  expect(p, "unknown", error("webview not found"), why);
  expect(p, "known", ok(nullptr), why);
  if (!v.dialog_seen) why += "no print dialog was shown; ";
  expect(v.reports["printed-own"], "own", ok(nullptr), why);
  if (!v.own_dialog_seen) why += "no print dialog was shown for the window's own web view; ";
  if (v.dialog_left) why += "a print dialog outlived its window; ";

  const Json& a = v.reports["after"];
  expect(a, "all", ok(Json::array({view("other", "other")})), why);
  expect(a, "size", error("webview not found"), why);
  expect(a, "print", error("webview not found"), why);

  if (v.foreign["api"] != "undefined") why += "the web site saw the API; ";
  if (!v.foreign["direct"].starts_with("rejected"))
    why += "the web site's call was not refused: " + v.foreign["direct"] + "; ";
  if (v.foreign.count("event")) why += "the web site received events; ";
  return why;
}

GtkWindow* toplevel_titled(const char* title) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
    if (t && std::string(t) == title) found = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  return found;
}

GtkWindow* print_dialog() {
  const GType type = g_type_from_name("GtkPrintUnixDialog");
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next)
    if (type != 0 && G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) &&
        gtk_widget_get_visible(GTK_WIDGET(item->data)))
      found = GTK_WINDOW(item->data);
  g_list_free(toplevels);
  return found;
}

// Runs f on the main loop later, off the current call.
void later(std::function<void()> f) {
  auto* owned = new std::function<void()>(std::move(f));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 10,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

int main() {
  using namespace brindlex;
  const std::string app_id = "com.brindlex.childprobe.p" + std::to_string(getpid());
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brindlex-child-probe-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  auto verdict = std::make_shared<Verdict>();
  GtkWebViewShell shell;
  auto states = std::make_unique<ManagedStates>();
  std::shared_ptr<AppHandle> app = shell.handle();
  std::shared_ptr<PluginHost> host = shell.plugin_host();
  CommandEnv env{&Runtime::shared(), states.get(), app};
  PluginLayerSettings plugin_settings{
      AppInfo{"Brindlex probe", "1.0.0", app_id, "1.0.0"},
      AppFolders{dir / "config", dir / "data", dir / "data", dir / "cache", dir / "logs"},
      UpdaterSettings{}};
  env.plugins = new PluginLayer(build_ui_capability(), std::move(plugin_settings), host,
                                shell.windowing(), make_curl_update_http());

  httplib::Server site;
  site.Get("/site.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kForeignPage, "text/html");
  });
  site.Get("/report", [verdict](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(verdict->mutex);
    for (const auto& [key, value] : req.params) verdict->foreign[key] = value;
    res.set_content("ok", "text/plain");
  });
  const int port = site.bind_to_any_port("127.0.0.1");
  std::thread([&site] { site.listen_after_bind(); }).detach();

  auto finish = [verdict, dir](bool timed_out) {
    std::lock_guard lock(verdict->mutex);
    const std::string why = judge(*verdict, timed_out);
    Json out;
    out["ok"] = why.empty();
    out["why"] = why;
    out["reports"] = verdict->reports;
    out["foreign"] = verdict->foreign;
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
    std::_Exit(why.empty() ? 0 : 1);
  };

  // Main thread, once the page has had the answer of a print call: looks for the dialog that
  // the call opened (there only if the answer did not wait for it) for up to ten seconds and
  // hands it to found, or nullptr when none came.
  std::function<void(std::function<void(GtkWindow*)>, int)> watch_print_dialog =
      [&watch_print_dialog](std::function<void(GtkWindow*)> found, int tries) {
        GtkWindow* dialog = print_dialog();
        if (dialog || tries == 0) {
          found(dialog);
          return;
        }
        auto* next = new std::function<void()>(
            [&watch_print_dialog, found, tries] { watch_print_dialog(found, tries - 1); });
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            [](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_REMOVE;
            },
            next, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      };

  WebViewShellSetup setup;
  setup.application_id = app_id;
  setup.product_name = "Brindlex probe";
  setup.serve_page = [](std::string_view path) -> Result<ServedAsset> {
    if (path != "/probe.html") return fail("asset not found: " + std::string(path));
    return ServedAsset{"/probe.html", kProbePage, "text/html", std::nullopt};
  };
  setup.page_call = [env, verdict, host, app, finish, &watch_print_dialog](CommandRequest request) {
    if (!request.command.starts_with("probe:")) {
      handle_page_call(std::move(request), env);
      return;
    }
    const std::string name = request.command.substr(6);
    Json body;
    parse_json(request.payload, body);
    {
      std::lock_guard lock(verdict->mutex);
      if (name == "failed") verdict->failure += body.dump() + "; ";
      if (name == "child") verdict->child_caller = request.window_label;
      verdict->reports[name] = body;
    }
    request.reply(CommandReply::success("null"));
    // Page calls arrive on the main thread: each step follows the report before it.
    if (name == "failed") finish(false);
    if (name == "after") finish(false);
    if (name == "child") {
      app->emit("probe:ping", "{\"n\":1}");
      host->emit_to("kid", "probe:direct", "{\"to\":\"kid\"}");
    }
    if (name == "child-events") {
      // The web site in "main" reports over HTTP, on a path of its own: it has to be done
      // before the window closes; and "other" has to listen before the end.
      std::thread([verdict, host] {
        for (int i = 0; i < 400; ++i) {
          {
            std::lock_guard lock(verdict->mutex);
            if (verdict->foreign.count("api") && verdict->foreign.count("direct") &&
                verdict->reports.count("loaded"))
              break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        host->emit_to("main", "probe:query", "{}");
      }).detach();
    }
    if (name == "query") host->emit_to("main", "probe:print", "{}");
    if (name == "printed") {
      // The first dialog is cancelled as the user would; the next one, of the window's own
      // web view, is left open while its window closes under it.
      watch_print_dialog(
          [verdict, host](GtkWindow* dialog) {
            std::lock_guard lock(verdict->mutex);
            verdict->dialog_seen = dialog != nullptr;
            if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            later([host] { host->emit_to("main", "probe:print-own", "{}"); });
          },
          200);
    }
    if (name == "printed-own") {
      watch_print_dialog(
          [verdict, app](GtkWindow* dialog) {
            {
              std::lock_guard lock(verdict->mutex);
              verdict->own_dialog_seen = dialog != nullptr;
            }
            if (GtkWindow* main_window = toplevel_titled("probe main"))
              gtk_widget_destroy(GTK_WIDGET(main_window));
            later([verdict, app] {
              {
                std::lock_guard lock(verdict->mutex);
                verdict->dialog_left = print_dialog() != nullptr;
              }
              app->emit("probe:after", "{}");
            });
          },
          200);
    }
  };

  if (Status built = shell.build(std::move(setup)); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }

  auto on_ready = [&] {
    WindowSettings main_window;
    main_window.label = "main";
    main_window.title = "probe main";
    main_window.url =
        "probe.html?role=main&site=http://127.0.0.1:" + std::to_string(port) + "/site.html";
    WindowSettings other;
    other.label = "other";
    other.title = "probe other";
    other.url = "probe.html?role=other";
    // Both exist before either page runs: the main page's checks take the other's label.
    for (const WindowSettings& settings : {main_window, other})
      if (Status s = app->create_window(settings); !s) verdict->failure += s.error() + "; ";
  };

  std::thread([finish] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    finish(true);
  }).detach();

  return shell.run(on_ready, nullptr);
}
