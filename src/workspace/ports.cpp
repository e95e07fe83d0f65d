#include "workspace/ports.h"

#include <signal.h>

#include <climits>

#include "base/json.h"
#include "base/text.h"
#include "platform/subprocess.h"
#include "shell/app_handle.h"
#include "workspace/fs_bridge.h"

namespace brindlex {
namespace {

// Listeners of these never show: system services and helpers of desktop apps. Matched as
// substrings of the lower-cased command name.
constexpr std::string_view kExcludedCommands[] = {
    "rapportd",  "controlcenter", "logioptions",       "adoberesource", "google drive",
    "onedrive",  "launchd",       "identityservicesd", "apsd",          "sharingd",
    "symptomsd", "cupsd",         "airplay",           "apple",         "code helper",
};

// Ports from here up are usually handed out by the system for outgoing connections.
constexpr std::uint32_t kEphemeralPortStart = 49152;

// Development servers often sit on high ports; these commands keep them in the list. Matched
// in the command name's own letter case.
constexpr std::string_view kEphemeralAllowance[] = {"node", "python", "docker"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <typename T>
std::optional<T> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<T>(value);
}

bool is_excluded(std::string_view command_name) {
  const std::string lower = to_lower_unicode(command_name);
  for (std::string_view excluded : kExcludedCommands)
    if (contains(lower, excluded)) return true;
  return false;
}

bool has_ephemeral_allowance(std::string_view command_name) {
  for (std::string_view allowed : kEphemeralAllowance)
    if (contains(command_name, allowed)) return true;
  return false;
}

std::string join_arguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  return line;
}

std::string run_lsof() {
  SubprocessOptions options;
  options.program = "lsof";
  options.lookup = ProgramLookup::SearchPath;
  options.arguments = {"-iTCP", "-sTCP:LISTEN", "-P", "-n", "-F", "pcn"};
  Result<SubprocessOutput> run = run_subprocess(options);
  // lsof exits 1 when nothing listens: only its output counts.
  if (!run) return {};
  return to_text_lossy(run->standard_output);
}

}  // namespace

std::map<std::uint16_t, ListeningRecord> parse_lsof_listeners(std::string_view output) {
  std::map<std::uint16_t, ListeningRecord> records;
  std::uint32_t pid = 0;
  bool pid_valid = false;
  std::string command_name;

  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = trim_unicode(output.substr(0, end));
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.empty()) continue;

    const std::string_view value = line.substr(1);
    switch (line.front()) {
      case 'p': {
        const auto parsed = parse_decimal<std::uint32_t>(value, UINT32_MAX);
        pid_valid = parsed.has_value();
        pid = parsed.value_or(0);
        command_name.clear();
        break;
      }
      case 'c':
        command_name = std::string(value);
        break;
      case 'n': {
        if (!pid_valid) break;
        const auto colon = value.rfind(':');
        if (colon == std::string_view::npos) break;
        const auto port = parse_decimal<std::uint16_t>(value.substr(colon + 1), UINT16_MAX);
        if (!port) break;  // "*:*" and the like
        if (is_excluded(command_name)) break;
        if (*port >= kEphemeralPortStart && !has_ephemeral_allowance(command_name)) break;
        records.try_emplace(*port, ListeningRecord{*port, pid, command_name});
        break;
      }
      default:
        break;  // descriptor lines and whatever else lsof adds
    }
  }
  return records;
}

Classification classify_process(std::string_view command_line, std::string_view process_name) {
  const std::string cmd = to_lower_unicode(command_line);
  const std::string name = to_lower_unicode(process_name);
  auto is = [](const char* label, const char* framework) {
    return Classification{label, std::string(framework)};
  };
  if ((contains(cmd, "brindlex") && contains(cmd, "agent")) || contains(cmd, "bxagent"))
    return is("Brindlex Agent Runtime", "Brindlex");
  if (contains(cmd, "vite")) return is("Vite Dev Server", "Vite");
  if (contains(cmd, "next")) return is("Next.js App", "Next.js");
  if (contains(cmd, "uvicorn") || contains(cmd, "fastapi")) return is("FastAPI Backend", "FastAPI");
  if (contains(cmd, "streamlit")) return is("Streamlit App", "Streamlit");
  if (contains(cmd, "flask")) return is("Flask App", "Flask");
  if (contains(cmd, "django")) return is("Django App", "Django");
  if (contains(name, "docker") || contains(cmd, "docker")) return is("Docker Service", "Docker");
  if (contains(cmd, "mongod") || contains(cmd, "mongo")) return is("MongoDB", "Database");
  if (contains(cmd, "redis")) return is("Redis", "Cache");
  if (contains(cmd, "postgres")) return is("PostgreSQL", "Database");
  if (contains(name, "node")) return is("Node.js App", "Node.js");
  if (contains(name, "python")) return is("Python Server", "Python");
  return Classification{process_name.empty() ? "Local Web App" : std::string(process_name),
                        std::nullopt};
}

std::vector<ProcessItem> build_process_items(
    const std::map<std::uint16_t, ListeningRecord>& records, const ProcessSnapshot& snapshot) {
  std::vector<ProcessItem> items;
  items.reserve(records.size());
  for (const auto& [port, record] : records) {
    std::string command_line;
    std::string process_name = record.command_name;
    if (const ProcessInfo* process = snapshot.find(record.pid)) {
      command_line = join_arguments(process->arguments);
      process_name = process->name;
    }
    if (process_name.empty()) process_name = record.command_name;

    Classification kind = classify_process(command_line, process_name);
    ProcessItem item;
    item.id = "port-" + std::to_string(port) + "-" + std::to_string(record.pid);
    item.port = port;
    item.pid = record.pid;
    item.name = std::move(kind.name);
    item.url = "http://localhost:" + std::to_string(port);
    item.status = "running";
    item.command = command_line.empty() ? record.command_name : command_line;
    item.framework = std::move(kind.framework);
    items.push_back(std::move(item));
  }
  // The map already yields ports in ascending order.
  return items;
}

std::string process_items_json(const std::vector<ProcessItem>& items) {
  OrderedJson array = OrderedJson::array();
  for (const ProcessItem& item : items) {
    OrderedJson object;
    object["id"] = item.id;
    object["port"] = item.port;
    object["pid"] = item.pid;
    object["name"] = item.name;
    object["url"] = item.url;
    object["status"] = item.status;
    if (item.command) object["command"] = *item.command;
    if (item.framework) object["framework"] = *item.framework;
    array.push_back(std::move(object));
  }
  return to_json_text(array);
}

namespace {

// The reply of ports_list against a process table: lsof (found through PATH) is run once;
// when it cannot be started the list is empty.
std::string list_listening_ports(ProcessTable& table) {
  // The snapshot comes first: a listener that starts after it is shown by its lsof name.
  const ProcessSnapshot snapshot = table.take_snapshot();
  const std::string output = run_lsof();
  return process_items_json(build_process_items(parse_lsof_listeners(output), snapshot));
}

// Sends SIGKILL to pid when the table holds that process; never for pid 0. True when the
// signal was delivered.
bool stop_listening_process(ProcessTable& table, std::uint32_t pid) {
  // 0 would signal our whole process group; ids beyond INT_MAX would turn negative and name
  // groups too. Neither is a process of the table.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  const ProcessSnapshot snapshot = table.take_snapshot();
  if (!snapshot.find(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace

CommandOutcome ports_list(PortsState& state, CommandContext&, ArgReader& args) {
  (void)args.optional<std::string>("targetOs");
  if (args.failed()) return args.outcome();
  return CommandOutcome::success_text(list_listening_ports(*state.process_table));
}

CommandOutcome ports_stop(PortsState& state, CommandContext&, ArgReader& args) {
  const auto pid = args.required<std::uint32_t>("pid");
  (void)args.optional<std::string>("targetOs");
  if (args.failed()) return args.outcome();
  return CommandOutcome::success(Json(stop_listening_process(*state.process_table, pid)));
}

CommandOutcome ports_open_external(CommandContext& ctx, ArgReader& args) {
  const auto url = args.required<std::string>("url");
  if (args.failed()) return args.outcome();
  // The address goes to the opener as one value; it never becomes part of a command line.
  // The opener's outcome takes seconds at worst, so it is waited for on the blocking pool.
  reply_from_blocking_pool(ctx.runtime, std::move(ctx.reply), [app = ctx.app, url] {
    const Status opened = app->open_url(url);
    if (!opened) return CommandOutcome::failure(opened.error());
    return CommandOutcome::success(Json(true));
  });
  return CommandOutcome::deferred();
}

}  // namespace brindlex
