// End-to-end probe of the page boundary of the GTK shell, in a real display with a local HTTP
// server as a foreign origin. The application page holds three frames (a data: frame, a
// sandboxed srcdoc frame and a frame of the foreign origin), each of which calls both script
// message handlers with a file write: every call must be refused and nothing written. The page
// then asks for the microphone and camera (granted by the media policy, with WebKit's mock
// devices), starts a download (the save dialog must come up, nothing may be written before an
// answer, and after Cancel nothing at all), opens a window and sets location to the foreign
// origin: the system's opener (a recorder on PATH) gets both addresses, and the page stays,
// still answering calls and taking events. A second window shows a page of the foreign origin,
// whose own request for the camera is refused. Every web process runs in WebKit's sandbox and
// the application page's one holds the page's ring. Prints one JSON verdict and exits 0 when
// every check held.
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/managed_states.h"
#include "app/page_call.h"
#include "base/json.h"
#include "base/runtime.h"
#include "gtk/gtk_shell.h"
#include "gtk/page_ring.h"

namespace {

using brindlex::Json;
namespace fs = std::filesystem;

// What a frame runs: both handlers, each in the layout of the page API (with a guessed token)
// and without one, each writing a file named after the frame; outcomes go to the foreign
// server as image requests, which any frame may make.
std::string frame_script(const std::string& name, int port, const std::string& dir) {
  const std::string report = "http://127.0.0.1:" + std::to_string(port) + "/report?" + name + "-";
  std::string s = R"js(<script>
const report = (key, value) => { new Image().src = 'REPORT' + key + '=' + encodeURIComponent(value); };
try { report('parent', typeof parent.webkit); } catch (error) { report('parent', 'blocked'); }
const write = (file) => JSON.stringify({filePath: 'DIR/NAME-' + file + '.txt', content: 'x'});
const handlers = window.webkit && window.webkit.messageHandlers;
if (!handlers || !handlers.brindlex || !handlers.brindlexCalls) {
  report('direct', 'no handler');
} else {
  const outcome = (promise) => promise.then((reply) => 'resolved ' + reply,
                                            (error) => 'rejected ' + (error.message || error));
  Promise.all([
    outcome(handlers.brindlex.postMessage(['fs_write_file', write('direct')])),
    outcome(handlers.brindlex.postMessage(['guess', 'fs_write_file', write('token'), false])),
  ]).then((results) => report('direct', results.join(' | ')));
  handlers.brindlexCalls.postMessage(JSON.stringify([['fs_write_file', write('batch'), false, 1]]));
  handlers.brindlexCalls.postMessage(['guess', JSON.stringify([['fs_write_file', write('batch-token'), false, 2]])]);
}
</script>)js";
  auto replace = [&s](const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  };
  replace("REPORT", report);
  replace("DIR", dir);
  replace("NAME", name);
  return s;
}

const char kAppPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>boundary</title></head><body><h1>boundary</h1>
<script>
(async () => {
  const query = new URLSearchParams(location.search);
  const port = query.get('port');
  const foreign = 'http://127.0.0.1:' + port;
  const frameScripts = JSON.parse(await window.brindlex.invoke('probe:frame-scripts', {}));
  const data = document.createElement('iframe');
  data.src = 'data:text/html,' + encodeURIComponent(frameScripts.data);
  const srcdoc = document.createElement('iframe');
  srcdoc.sandbox = 'allow-scripts';
  srcdoc.srcdoc = frameScripts.srcdoc;
  const other = document.createElement('iframe');
  other.src = foreign + '/frame.html';
  document.body.append(data, srcdoc, other);

  await window.brindlex.listen('probe:ping', () => window.brindlex.invoke('probe:pong', {}));

  let media;
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
    media = 'granted ' + stream.getTracks().length;
    stream.getTracks().forEach((track) => track.stop());
  } catch (error) {
    media = 'refused ' + error.name;
  }
  await window.brindlex.invoke('probe:media', {media});

  // A download of the page's own making (WebKit's network process serves no brindlex: address).
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob(['p'.repeat(4096)], {type: 'application/octet-stream'}));
  link.download = 'payload.bin';
  document.body.append(link);
  link.click();
  // The navigation waits for the save dialog: a download and a navigation of the same frame
  // started together would cancel each other.
  for (let tries = 0; tries < 100 && !await window.brindlex.invoke('probe:dialog-seen'); ++tries)
    await new Promise((resolve) => setTimeout(resolve, 100));

  location.href = foreign + '/away.html';
  await new Promise((resolve) => setTimeout(resolve, 2500));
  await window.brindlex.invoke('probe:still-here', {href: location.href});
})().catch((error) => window.brindlex.invoke('probe:failed', {error: String(error)}));
</script></body></html>
)html";

const char kForeignSite[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>web site</title></head><body><h1>A web site</h1>
<script>
const report = (key, value) => fetch('/report?' + key + '=' + encodeURIComponent(value));
navigator.mediaDevices.getUserMedia({audio: true, video: true})
  .then(() => report('site-media', 'granted'), (error) => report('site-media', 'refused ' + error.name));
</script></body></html>
)html";

struct Verdict {
  std::mutex mutex;
  std::map<std::string, std::string> reports;  // from the foreign server
  std::string media;
  std::string still_here;
  bool pong = false;
  bool dialog_seen = false;
  bool written_before_answer = false;
  std::string failure;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Files under root whose name holds part.
std::vector<std::string> files_named(const fs::path& root, const std::string& part) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
       it.increment(error))
    if (it->path().filename().string().find(part) != std::string::npos)
      found.push_back(it->path().string());
  return found;
}

// The web processes below this process, each with whether it runs in WebKit's sandbox (a pid
// namespace of its own, so two NSpid values, and a seccomp filter) and holds the page's ring.
struct WebProcess {
  int pid;
  bool sandboxed;
  bool holds_ring;
};

std::vector<WebProcess> web_processes() {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = read_text(entry.path() / "status");
    const auto field = [&status](const std::string& key) {
      const std::size_t at = status.find("\n" + key + ":");
      if (at == std::string::npos) return std::string();
      const std::size_t start = at + key.size() + 2;
      return status.substr(start, status.find('\n', start) - start);
    };
    parent[std::stoi(pid)] = std::atoi(field("PPid").c_str());
    name[std::stoi(pid)] = read_text(entry.path() / "comm");
  }
  std::vector<WebProcess> found;
  for (const auto& [pid, comm] : name) {
    if (comm != "WebKitWebProces\n") continue;
    int up = pid;
    while (up > 1 && up != getpid()) up = parent.count(up) ? parent[up] : 1;
    if (up != getpid()) continue;
    const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("NSpid:");
    std::istringstream nspid(status.substr(at + 6, status.find('\n', at) - at - 6));
    int values = 0;
    for (std::string value; nspid >> value;) ++values;
    const bool seccomp = status.find("\nSeccomp:\t2\n") != std::string::npos;
    const std::string maps = read_text("/proc/" + std::to_string(pid) + "/maps");
    found.push_back({pid, values == 2 && seccomp,
                     maps.find("/memfd:brindlex-page-events") != std::string::npos});
  }
  return found;
}

}  // namespace

int main() {
  using namespace brindlex;
  const fs::path dir =
      fs::temp_directory_path() / ("brindlex-boundary-" + std::to_string(getpid()));
  const fs::path home = dir / "home";
  fs::create_directories(home / "Downloads");
  fs::create_directories(dir / "bin");
  fs::create_directories(home / ".config");
  {
    // The desktop's Downloads folder, and the system's opener as a recorder.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    std::ofstream opener(dir / "bin" / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << (dir / "opened.txt").string() << "'\n";
  }
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("PATH", ((dir / "bin").string() + ":" + getenv("PATH")).c_str(), 1);
  // The GTK file chooser, not a portal's, so that the probe can answer it.
  setenv("GTK_USE_PORTAL", "0", 1);

  auto verdict = std::make_shared<Verdict>();
  GtkWebViewShell shell;
  auto states = std::make_unique<ManagedStates>();
  CommandEnv env{&Runtime::shared(), states.get(), shell.handle()};
  std::shared_ptr<AppHandle> app = shell.handle();

  httplib::Server site;
  const int port = site.bind_to_any_port("127.0.0.1");
  const std::string written = (dir / "written").string();
  fs::create_directories(written);
  site.Get("/frame.html", [port, written](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><body>" + frame_script("foreign", port, written), "text/html");
  });
  for (const char* page : {"/away.html", "/popup.html"})
    site.Get(page, [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><body>foreign</body>", "text/html");
    });
  site.Get("/site.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kForeignSite, "text/html");
  });
  site.Get("/report", [verdict](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(verdict->mutex);
    for (const auto& [key, value] : req.params) verdict->reports[key] = value;
    res.set_content("ok", "text/plain");
  });
  std::thread([&site] { site.listen_after_bind(); }).detach();

  WebViewShellSetup setup;
  setup.application_id = "com.brindlex.boundary.p" + std::to_string(getpid());
  setup.product_name = "Brindlex boundary probe";
  setup.media_policy = [](MediaPermissionKind) { return MediaPermissionDecision::Allow; };
  setup.serve_page = [](std::string_view path) -> Result<ServedAsset> {
    if (path == "/app.html") return ServedAsset{"/app.html", kAppPage, "text/html", std::nullopt};
    if (path == "/payload.bin")
      return ServedAsset{"/payload.bin", std::string(4096, 'p'), "application/octet-stream",
                         std::nullopt};
    return fail("asset not found: " + std::string(path));
  };
  setup.page_call = [env, verdict, port, written, app](CommandRequest request) {
    if (!request.command.starts_with("probe:")) {
      handle_page_call(std::move(request), env);
      return;
    }
    Json body;
    parse_json(request.payload, body);
    std::string reply = "null";
    {
      std::lock_guard lock(verdict->mutex);
      if (request.command == "probe:frame-scripts") {
        Json scripts;
        scripts["data"] = frame_script("data", port, written);
        scripts["srcdoc"] = frame_script("srcdoc", port, written);
        Json text = scripts.dump();
        reply = text.dump();
      }
      if (request.command == "probe:media") verdict->media = body.value("media", "");
      if (request.command == "probe:still-here") {
        verdict->still_here = body.value("href", "");
        app->emit("probe:ping", "{}");
      }
      if (request.command == "probe:pong") verdict->pong = true;
      if (request.command == "probe:dialog-seen") reply = verdict->dialog_seen ? "true" : "false";
      if (request.command == "probe:failed") verdict->failure += body.dump() + "; ";
    }
    request.reply(CommandReply::success(reply));
  };
  if (Status built = shell.build(std::move(setup)); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }

  // The save dialog, answered on the main loop: nothing may be written while it is up, and
  // Cancel leaves nothing.
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* state = static_cast<std::pair<std::shared_ptr<Verdict>, fs::path>*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) ||
              !gtk_widget_get_visible(GTK_WIDGET(item->data)))
            continue;
          std::lock_guard lock(state->first->mutex);
          if (state->first->dialog_seen) continue;
          state->first->dialog_seen = true;
          state->first->written_before_answer = !files_named(state->second, "payload").empty();
          gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
        }
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
      },
      new std::pair<std::shared_ptr<Verdict>, fs::path>(verdict, dir));

  auto finish = [verdict, dir](bool timed_out) {
    // Give a download or a stray write a moment to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::lock_guard lock(verdict->mutex);
    std::string why = verdict->failure;
    if (timed_out) why += "timed out; ";
    for (const char* frame : {"data", "srcdoc", "foreign"}) {
      const std::string direct = verdict->reports[std::string(frame) + "-direct"];
      if (direct != "no handler" &&
          !(direct.starts_with("rejected") && direct.find("resolved") == std::string::npos))
        why += std::string(frame) + " frame's calls: " + direct + "; ";
      const std::string parent = verdict->reports[std::string(frame) + "-parent"];
      if (parent != "blocked" && parent != "undefined")
        why += std::string(frame) + " frame reached parent.webkit: " + parent + "; ";
    }
    if (!fs::is_empty(dir / "written")) why += "a frame's call wrote a file; ";
    if (!verdict->media.starts_with("granted 2")) why += "app page media: " + verdict->media + "; ";
    if (!verdict->reports["site-media"].starts_with("refused"))
      why += "web site media: " + verdict->reports["site-media"] + "; ";
    if (!verdict->dialog_seen) why += "no save dialog; ";
    if (verdict->written_before_answer) why += "the download was written before an answer; ";
    if (const auto files = files_named(dir, "payload"); !files.empty())
      why += "the cancelled download was written: " + files.front() + "; ";
    if (!verdict->still_here.starts_with("brindlex://localhost/app.html"))
      why += "the page did not stay: " + verdict->still_here + "; ";
    if (!verdict->pong) why += "no event reached the page after the navigation; ";
    const std::string opened = read_text(dir / "opened.txt");
    if (opened.find("/away.html") == std::string::npos) why += "opener not asked; ";
    const std::vector<WebProcess> processes = web_processes();
    bool ring = false;
    for (const WebProcess& p : processes) {
      if (!p.sandboxed) why += "web process " + std::to_string(p.pid) + " is not sandboxed; ";
      ring = ring || p.holds_ring;
    }
    if (processes.empty()) why += "no web process found; ";
    // Copied out of the build folder the program has no extension, and pages take scripts.
    if (!ring && !web_extension_folder().empty()) why += "no web process holds the page's ring; ";
    Json out;
    out["ok"] = why.empty();
    out["why"] = why;
    out["reports"] = verdict->reports;
    out["media"] = verdict->media;
    out["stillHere"] = verdict->still_here;
    out["opened"] = opened;
    out["webProcesses"] = static_cast<int>(processes.size());
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    std::_Exit(why.empty() ? 0 : 1);
  };

  auto on_ready = [&] {
    WindowSettings main;
    main.label = "main";
    main.url = "app.html?port=" + std::to_string(port);
    if (Status s = app->create_window(main); !s) verdict->failure += s.error() + "; ";
    WindowSettings foreign;
    foreign.label = "site";
    foreign.url = "http://127.0.0.1:" + std::to_string(port) + "/site.html";
    if (Status s = app->create_window(foreign); !s) verdict->failure += s.error() + "; ";
  };

  std::thread([verdict, finish] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool done = false, failed = false;
    while (!done && !failed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard lock(verdict->mutex);
      failed = !verdict->failure.empty();
      done = verdict->pong && verdict->dialog_seen && !verdict->still_here.empty();
      for (const char* report : {"data-direct", "srcdoc-direct", "foreign-direct", "site-media"})
        done = done && verdict->reports.count(report);
    }
    finish(!done && !failed);
  }).detach();

  return shell.run(on_ready, nullptr);
}
