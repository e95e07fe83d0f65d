// End-to-end probe of the GTK shell in a real display: three app windows and one window
// showing a web site from a local HTTP server. Checks the page bridge against the real command
// frame (file-bridge commands, replies, error texts, bad payloads), events from three threads
// to every window in order, that the web site reaches neither invoke nor events, and that a
// second launch reports Reopen. Prints one JSON verdict and exits 0 when every check held.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/managed_states.h"
#include "app/page_call.h"
#include "base/json.h"
#include "base/runtime.h"
#include "gtk/gtk_shell.h"

namespace {

using brindlex::Json;

constexpr int kEventsPerThread = 2000;
constexpr int kEmitterThreads = 3;
constexpr const char* kAppWindows[] = {"a", "b", "c"};

const char kProbePage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head>
<body><h1>Brindlex probe</h1><pre id="log"></pre>
<script>
(async () => {
  const query = new URLSearchParams(location.search);
  const label = query.get('w');
  const expected = Number(query.get('n'));
  const log = (text) => { document.getElementById('log').textContent += text + '\n'; };

  // Events: per-thread sequence, key order, an unlistened handler, and a stray listener.
  const last = [-1, -1, -1];
  let count = 0, ordered = true, keysKept = true, once = 0;
  const stopOnce = await window.brindlex.listen('probe:tick', () => { once++; stopOnce(); });
  await window.brindlex.listen('probe:other', () => { ordered = false; });
  const allArrived = new Promise((resolve) => {
    window.brindlex.listen('probe:tick', (payload) => {
      if (Object.keys(payload).join(',') !== 'thread,seq,z,a') keysKept = false;
      if (payload.seq !== last[payload.thread] + 1) ordered = false;
      last[payload.thread] = payload.seq;
      if (++count === expected) resolve();
    });
  });

  if (label === 'a') {
    const dir = query.get('dir');
    const checks = {};
    const rejection = async (promise) => {
      try { await promise; return 'resolved'; } catch (error) { return error; }
    };
    checks.write = await window.brindlex.invoke('fs_write_file',
        {filePath: dir + '/note.md', content: 'h\u00e9llo'});
    checks.read = await window.brindlex.invoke('fs_read_file', {filePath: dir + '/note.md'});
    const entries = await window.brindlex.invoke('fs_read_dir', {dirPath: dir});
    checks.entry = entries.map((e) => e.name).join(',');
    checks.entryKeys = Object.keys(entries[0]).join(',');
    checks.missingKey = await rejection(window.brindlex.invoke('fs_read_dir', {}));
    checks.absentArgs = await rejection(window.brindlex.invoke('fs_read_dir'));
    checks.unknown = await rejection(window.brindlex.invoke('fs_read_dirx', {dirPath: dir}));
    checks.notObject = await rejection(window.brindlex.invoke('fs_read_dir', 'text'));
    checks.bytes = await rejection(window.brindlex.invoke('fs_read_dir', new Uint8Array([1, 2])));
    checks.unserializable = typeof await rejection(window.brindlex.invoke('fs_read_dir', {n: 1n}));
    checks.malformed = String(await rejection(
        window.webkit.messageHandlers.brindlex.postMessage(42)));
    checks.afterMalformed = await window.brindlex.invoke('fs_get_wsl_info').then(() => 'ok');
    checks.labels = (await window.brindlex.invoke('window_list_labels')).join(',');
    // Calls of one task are answered with the events: two replies of 3 MB, each larger than
    // any batch, with characters of every UTF-8 length.
    const big = '\u00e9\u2500\u{1F600}ab'.repeat(300000);
    await window.brindlex.invoke('fs_write_file', {filePath: dir + '/big.txt', content: big});
    const reads = await Promise.all([0, 1].map(
        () => window.brindlex.invoke('fs_read_file', {filePath: dir + '/big.txt'})));
    checks.bigReads = reads.every((text) => text === big) ? 'same' : 'differs';
    await window.brindlex.invoke('probe:commands', checks);
  }

  await window.brindlex.invoke('probe:loaded', {});
  await allArrived;
  await window.brindlex.invoke('probe:events', {count, ordered, keysKept, once});
  log('done');
})().catch((error) => window.brindlex.invoke('probe:failed', {error: String(error)}));
</script></body></html>
)html";

const char kForeignPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>web site</title></head><body><h1>A web site</h1>
<script>
const report = (key, value) => fetch('/report?' + key + '=' + encodeURIComponent(value));
window.__brindlexDeliver = () => report('event', 'delivered');
report('api', typeof window.brindlex);
window.webkit.messageHandlers.brindlex.postMessage(['fs_read_dir', '{"dirPath":"/"}'])
  .then((reply) => report('direct', 'resolved ' + reply),
        (error) => report('direct', 'rejected ' + (error.message || error)));
</script></body></html>
)html";

struct Verdict {
  std::mutex mutex;
  Json commands;
  std::vector<Json> events;
  std::map<std::string, std::string> foreign;
  int loaded = 0;
  bool emitters_started = false;
  std::vector<brindlex::RunEvent> run_events;
  std::string failure;
};

bool all_checks(const Json& c, const std::string& dir, std::string& why) {
  auto expect = [&](const char* key, const Json& want) {
    if (!c.contains(key) || c[key] != want) {
      why += std::string(key) + " was " + (c.contains(key) ? c[key].dump() : "absent") + "; ";
      return false;
    }
    return true;
  };
  (void)dir;
  bool ok = true;
  ok &= expect("write", true);
  ok &= expect("read", "h\u00e9llo");
  ok &= expect("bigReads", "same");
  ok &= expect("entry", "note.md");
  ok &= expect("entryKeys", "name,path,isDirectory");
  const std::string missing =
      "invalid args `dirPath` for command `fs_read_dir`: command fs_read_dir missing required "
      "key dirPath";
  ok &= expect("missingKey", missing);
  ok &= expect("absentArgs", missing);
  ok &= expect("unknown", "Command fs_read_dirx not found");
  ok &= expect("bytes",
               "invalid args `dirPath` for command `fs_read_dir`: command fs_read_dir expected a "
               "value for key dirPath but the IPC call used a bytes payload");
  ok &= expect("unserializable", "string");
  ok &= expect("afterMalformed", "ok");
  ok &= expect("labels", "a,b,c,site");
  if (!c.contains("notObject") || !c["notObject"].is_string() ||
      !c["notObject"].get<std::string>().starts_with("invalid args `dirPath`")) {
    why += "notObject was " + (c.contains("notObject") ? c["notObject"].dump() : "") + "; ";
    ok = false;
  }
  if (!c.contains("malformed") || c["malformed"] == "resolved") {
    why += "a malformed message was not refused; ";
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brindlex;
  // A second launch only activates the first copy, which then reports Reopen.
  if (argc == 3 && std::string(argv[1]) == "--second-launch") {
    GtkWebViewShell second;
    WebViewShellSetup setup;
    setup.application_id = argv[2];
    setup.serve_page = [](std::string_view) -> Result<ServedAsset> { return fail("none"); };
    if (!second.build(std::move(setup))) return 1;
    return second.run([] {}, nullptr);
  }
  const std::string app_id = "com.brindlex.probe.p" + std::to_string(getpid());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  auto verdict = std::make_shared<Verdict>();
  GtkWebViewShell shell;
  auto states = std::make_unique<ManagedStates>();
  CommandEnv env{&Runtime::shared(), states.get(), shell.handle()};
  std::shared_ptr<AppHandle> app = shell.handle();

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brindlex-probe-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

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
  std::thread site_thread([&site] { site.listen_after_bind(); });
  site_thread.detach();

  auto finish = [verdict, dir](bool timed_out) {
    std::lock_guard lock(verdict->mutex);
    std::string why = verdict->failure;
    bool ok = why.empty() && !timed_out;
    if (timed_out) why += "timed out; ";
    ok &= all_checks(verdict->commands, dir.string(), why);
    if (verdict->events.size() != 3) ok = false, why += "not every window reported events; ";
    for (const Json& e : verdict->events) {
      if (e.value("count", 0) != kEventsPerThread * kEmitterThreads || !e.value("ordered", false) ||
          !e.value("keysKept", false) || e.value("once", 0) != 1)
        ok = false, why += "events " + e.dump() + "; ";
    }
    if (verdict->foreign["api"] != "undefined") ok = false, why += "the web site saw the API; ";
    if (!verdict->foreign["direct"].starts_with("rejected"))
      ok = false,
      why += "the web site's call was not refused: " + verdict->foreign["direct"] + "; ";
    if (verdict->foreign.count("event")) ok = false, why += "the web site received events; ";
    bool reopened = false;
    for (const RunEvent& e : verdict->run_events)
      reopened = reopened || (e.kind == RunEventKind::Reopen && e.has_visible_windows);
    if (!reopened) ok = false, why += "no Reopen from the second launch; ";
    Json out;
    out["ok"] = ok;
    out["why"] = why;
    out["commands"] = verdict->commands;
    out["events"] = verdict->events;
    out["foreign"] = verdict->foreign;
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
    std::_Exit(ok ? 0 : 1);
  };

  auto start_emitters = [verdict, app] {
    for (int t = 0; t < kEmitterThreads; ++t) {
      std::thread([app, t] {
        for (int i = 0; i < kEventsPerThread; ++i) {
          // Keys in declaration order, not sorted: the page must see them as written.
          app->emit("probe:tick", "{\"thread\":" + std::to_string(t) +
                                      ",\"seq\":" + std::to_string(i) + ",\"z\":1,\"a\":2}");
        }
      }).detach();
    }
  };

  WebViewShellSetup setup;
  setup.application_id = app_id;
  setup.product_name = "Brindlex probe";
  setup.serve_page = [](std::string_view path) -> Result<ServedAsset> {
    if (path != "/probe.html") return fail("asset not found: " + std::string(path));
    return ServedAsset{"/probe.html", kProbePage, "text/html", std::nullopt};
  };
  auto maybe_start = [verdict, start_emitters] {
    // Emitters start once every app page listens and the web site has reported.
    if (verdict->emitters_started || verdict->loaded < 3 || !verdict->foreign.count("direct"))
      return;
    verdict->emitters_started = true;
    start_emitters();
  };
  setup.page_call = [env, verdict, maybe_start, finish](CommandRequest request) {
    if (!request.command.starts_with("probe:")) {
      handle_page_call(std::move(request), env);
      return;
    }
    Json body;
    parse_json(request.payload, body);
    {
      std::lock_guard lock(verdict->mutex);
      if (request.command == "probe:commands") verdict->commands = body;
      if (request.command == "probe:events") verdict->events.push_back(body);
      if (request.command == "probe:failed") verdict->failure += body.dump() + "; ";
      if (request.command == "probe:loaded") ++verdict->loaded;
    }
    request.reply(CommandReply::success("null"));
    if (request.command == "probe:failed") finish(false);
  };
  setup.menu.items.push_back(
      menu_node(MenuNodeKind::Submenu, "File", {menu_bar_standard_item(StandardItem::Quit)}));

  if (Status built = shell.build(std::move(setup)); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }

  auto on_ready = [&] {
    for (const char* label : kAppWindows) {
      WindowSettings settings;
      settings.label = label;
      settings.url = "probe.html?w=" + std::string(label) +
                     "&n=" + std::to_string(kEventsPerThread * kEmitterThreads) +
                     "&dir=" + dir.string();
      settings.title = std::string("probe ") + label;
      if (Status s = app->create_window(settings); !s) verdict->failure += s.error() + "; ";
    }
    WindowSettings site_window;
    site_window.label = "site";
    site_window.url = "http://127.0.0.1:" + std::to_string(port) + "/site.html";
    if (Status s = app->create_window(site_window); !s) verdict->failure += s.error() + "; ";
  };

  // Watches progress off the main thread: starts the emitters, launches the second copy once
  // the events are in, and gives up after a minute.
  std::thread([verdict, maybe_start, finish, self, app_id] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool launched = false;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::unique_lock lock(verdict->mutex);
      maybe_start();
      const bool events_in = verdict->events.size() == 3 && !verdict->commands.is_null();
      bool reopened = false;
      for (const RunEvent& e : verdict->run_events)
        reopened = reopened || e.kind == RunEventKind::Reopen;
      lock.unlock();
      if (events_in && !launched) {
        launched = true;
        std::thread([self, app_id] {
          const std::string command = "'" + self + "' --second-launch " + app_id;
          if (std::system(command.c_str()) != 0) std::fprintf(stderr, "second launch failed\n");
        }).detach();
      }
      if (reopened) {
        // Give a stray event to the web site a moment to show itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finish(false);
      }
    }
    finish(true);
  }).detach();

  return shell.run(on_ready, [verdict](AppHandle&, const RunEvent& event) {
    std::lock_guard lock(verdict->mutex);
    verdict->run_events.push_back(event);
  });
}
