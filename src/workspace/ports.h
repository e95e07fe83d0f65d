#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proc_table.h"
#include "shell/command.h"

namespace brindlex {

// The listening-ports view: which local processes listen on TCP ports, what each one
// probably is, and the actions to stop one or open its address. Keeps no state: every call
// works from a fresh listing.

// One port as lsof reported it.
struct ListeningRecord {
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::string command_name;  // as lsof printed it
};

// Parses the output of "lsof -iTCP -sTCP:LISTEN -P -n -F pcn" into one record per port
// (the first listener lsof names for a port wins), leaving out the listeners of known system
// services and, on ports from 49152, those of commands whose name holds none of "node",
// "python" and "docker" (letter case counts there).
std::map<std::uint16_t, ListeningRecord> parse_lsof_listeners(std::string_view output);

struct Classification {
  std::string name;
  std::optional<std::string> framework;
};

// The first rule of the classification table that matches the command line and the
// process name (both compared in lower case).
Classification classify_process(std::string_view command_line, std::string_view process_name);

struct ProcessItem {
  std::string id;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::string name;
  std::string url;
  std::string status;
  std::optional<std::string> command;
  std::optional<std::string> framework;
};

// The items for the parsed records, completed from the snapshot, sorted by port.
std::vector<ProcessItem> build_process_items(
    const std::map<std::uint16_t, ListeningRecord>& records, const ProcessSnapshot& snapshot);

// JSON array of the items, members in declaration order, absent members left out.
std::string process_items_json(const std::vector<ProcessItem>& items);

// The managed state of the ports commands: the process table that they read.
struct PortsState {
  std::shared_ptr<ProcessTable> process_table = std::make_shared<ProcFsProcessTable>();
};

// The ports commands.

// {targetOs?: string (unused)} -> process_items_json's array, by port: {id: "port-{port}-{pid}",
// port, pid, name, url, status, command?, framework?}; [] when lsof cannot run. Errors:
// ArgReader's only.
CommandOutcome ports_list(PortsState& state, CommandContext& ctx, ArgReader& args);
// {pid: u32, targetOs?: string (unused)} -> true once SIGKILL reached it; false for 0, a pid
// above INT_MAX or not in the process table, or a failed kill. Errors: ArgReader's only.
CommandOutcome ports_stop(PortsState& state, CommandContext& ctx, ArgReader& args);
// {url: string} -> true once the desktop's opener took it. Errors: ArgReader's; the opener's
// text.
CommandOutcome ports_open_external(CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
