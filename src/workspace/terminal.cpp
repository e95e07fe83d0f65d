#include "workspace/terminal.h"

#include <cerrno>
#include <climits>
#include <csignal>

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/file_system.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/subprocess.h"
#include "workspace/fs_bridge.h"
#include "workspace/terminal_output.h"

namespace brindlex {
namespace {

TerminalSession* find_session(TerminalSessions& sessions, const std::string& id) {
  auto it = sessions.map.find(id);
  return it == sessions.map.end() ? nullptr : it->second.get();
}

CommandOutcome session_not_found(const std::string& id) {
  return CommandOutcome::failure("Session " + id + " not found");
}

// Ends the session's shell, its direct children and its process group (pkill -KILL -P {pid},
// then SIGKILL to its process group and to the shell, both only for a pid above 1), then
// kills the shell through its handle and reaps it. Every failure is ignored.
void kill_process_tree(TerminalSession& session) {
  std::optional<std::uint32_t> pid = session.pid;
  if (!pid && session.child) pid = session.child->pid();
  if (pid && *pid > 1 && *pid <= static_cast<std::uint32_t>(INT_MAX)) {
    const std::string id = std::to_string(*pid);
    // Whether pkill could start and how it ended do not matter here.
    (void)run_subprocess(SubprocessOptions{
        .program = "pkill", .arguments = {"-KILL", "-P", id}, .lookup = ProgramLookup::SearchPath});
    // The shell's process group, then the shell. Sent directly: procps' kill 4.0.2 reads
    // "kill -9 -{pid} {pid}" as a kill of every process (-1).
    const auto target = static_cast<pid_t>(*pid);
    (void)::kill(-target, SIGKILL);
    (void)::kill(target, SIGKILL);
  }
  if (session.child) {
    (void)session.child->kill();
    (void)session.child->wait();
  }
}

// The body of a session's input thread: writes each queued call in order and answers it,
// until the session closes its input and nothing is left. Once closed, the writer is
// cancelled, so what is still queued fails at once with the write's error.
void write_terminal_input(std::shared_ptr<TerminalInput> input) {
  std::unique_lock lock(input->mutex);
  for (;;) {
    input->wake.wait(lock, [&] { return input->closed || !input->queue.empty(); });
    if (input->queue.empty()) return;
    TerminalInput::Pending& pending = input->queue.front();
    lock.unlock();
    // Only this thread takes from the front, so the entry stays put while it is written.
    CommandReply reply = CommandReply::success("null");
    if (Status written = input->pty->write_all(pending.bytes); !written)
      reply = CommandReply::failure(written.error());
    else if (Status flushed = input->pty->flush(); !flushed)
      reply = CommandReply::failure(flushed.error());
    pending.reply(std::move(reply));
    lock.lock();
    input->waiting_bytes -= input->queue.front().bytes.size();
    input->queue.pop_front();
  }
}

// Ends the input: a write waiting for room gives up, and the thread answers what is queued.
void close_terminal_input(TerminalSession& session) {
  if (!session.input) return;
  {
    std::lock_guard lock(session.input->mutex);
    session.input->closed = true;
  }
  if (session.input->pty) session.input->pty->cancel();
  session.input->wake.notify_all();
  if (session.input_thread.joinable()) session.input_thread.join();
}

}  // namespace

TerminalSession::~TerminalSession() {
  kill_process_tree(*this);
  close_terminal_input(*this);
  // Released in this order: the controlling side, the input, the child handle.
  master.reset();
  input.reset();
  child.reset();
}

TerminalState::~TerminalState() { kill_all_sessions(*sessions); }

std::unique_ptr<TerminalSession> take_session(TerminalSessions& sessions, const std::string& id) {
  std::lock_guard lock(sessions.mutex);
  auto it = sessions.map.find(id);
  if (it == sessions.map.end()) return nullptr;
  std::unique_ptr<TerminalSession> taken = std::move(it->second);
  sessions.map.erase(it);
  return taken;
}

std::size_t kill_window_sessions(TerminalSessions& sessions, std::string_view label) {
  std::vector<std::unique_ptr<TerminalSession>> removed;
  {
    std::lock_guard lock(sessions.mutex);
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions.map)
      if (label.empty() || session->owner_label == label) ids.push_back(id);
    for (const std::string& id : ids) {
      auto it = sessions.map.find(id);
      removed.push_back(std::move(it->second));
      sessions.map.erase(it);
    }
  }
  // Each destruction kills that session's tree and reaps its shell.
  for (auto& session : removed) session.reset();
  return removed.size();
}

std::size_t kill_window_sessions(TerminalState& state, std::string_view label) {
  return kill_window_sessions(*state.sessions, label);
}

std::size_t kill_all_sessions(TerminalSessions& sessions) {
  return kill_window_sessions(sessions, {});
}

std::size_t kill_all_sessions(TerminalState& state) { return kill_all_sessions(*state.sessions); }

std::string choose_shell_program() {
  if (std::optional<std::string> shell = process_environment_variable("SHELL")) return *shell;
  if (path_exists("/bin/zsh")) return "/bin/zsh";
  if (path_exists("/bin/bash")) return "/bin/bash";
  return "/bin/sh";
}

std::string choose_working_folder(const std::optional<std::string>& cwd) {
  if (cwd) {
    const std::string trimmed(trim_unicode(*cwd));
    if (!trimmed.empty() && path_exists(trimmed)) return trimmed;
  }
  if (std::optional<std::string> home = process_environment_variable("HOME")) return *home;
  if (std::optional<std::string> profile = process_environment_variable("USERPROFILE"))
    return *profile;
  return ".";
}

std::optional<std::string> shell_search_path(std::string_view path_value,
                                             std::span<const std::string_view> extra_dirs) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    if (end > start) pieces.emplace_back(path_value.substr(start, end - start));
    start = end + 1;
  }
  bool inserted = false;
  for (std::string_view dir : extra_dirs) {
    bool named = false;
    for (const std::string& piece : pieces) named = named || piece == dir;
    if (named || !path_exists(std::string(dir))) continue;
    pieces.insert(pieces.begin(), std::string(dir));
    inserted = true;
  }
  if (!inserted) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ':';
    joined += pieces[i];
  }
  return joined;
}

PtyCommand describe_shell_command(const std::optional<std::string>& cwd,
                                  std::span<const std::string_view> extra_dirs) {
  PtyCommand command = PtyCommand::with_process_environment(choose_shell_program());
  command.args = {"-l"};
  command.cwd = choose_working_folder(cwd);
  const std::string search_path = process_environment_variable("PATH").value_or(std::string());
  if (std::optional<std::string> path = shell_search_path(search_path, extra_dirs))
    command.set_env("PATH", std::move(*path));
  command.set_env("TERM", "xterm-256color");
  command.set_env("COLORTERM", "truecolor");
  return command;
}

CommandOutcome terminal_create_session(TerminalState& state, CommandContext& ctx, ArgReader& args) {
  const std::optional<std::string> cwd = args.optional<std::string>("cwd");
  (void)args.optional<std::string>("shellType");  // accepted, not used
  if (args.failed()) return args.outcome();

  Result<PtyPair> pair = state.pty_system->open(kInitialTerminalSize);
  if (!pair) return CommandOutcome::failure("Failed to open PTY: " + pair.error());

  const PtyCommand command = describe_shell_command(cwd, EXTRA_PATH_DIRS);
  Result<std::unique_ptr<PtyChild>> child = pair->secondary->spawn(command);
  if (!child) return CommandOutcome::failure("Failed to spawn shell: " + child.error());

  const std::optional<std::uint32_t> pid = (*child)->pid();
  std::string owner_label = ctx.window_label;
  const std::uint64_t number = state.next_session_number.fetch_add(1);
  const std::string id = "session-" + std::to_string(number);

  // A shell whose session cannot be completed is ended and reaped, so that nothing of a
  // failed creation is left running.
  const auto abandon = [&child](std::string message) {
    (void)(*child)->kill();
    (void)(*child)->wait();
    return CommandOutcome::failure(std::move(message));
  };
  Result<std::unique_ptr<PtyReader>> reader = pair->master->clone_reader();
  if (!reader) return abandon("Failed to clone PTY reader: " + reader.error());
  Result<std::unique_ptr<PtyWriter>> writer = pair->master->take_writer();
  if (!writer) return abandon("Failed to take PTY writer: " + writer.error());

  auto session = std::make_unique<TerminalSession>();
  session->master = std::move(pair->master);
  session->input = std::make_shared<TerminalInput>();
  session->input->pty = std::move(*writer);
  session->child = std::move(*child);
  session->pid = pid;
  session->display_name = "shell-" + std::to_string(number + 1);
  session->owner_label = std::move(owner_label);
  try {
    session->input_thread = std::thread(write_terminal_input, session->input);
  } catch (const std::system_error& error) {
    session.reset();  // kills and reaps the shell
    return CommandOutcome::failure(std::string("Failed to start terminal input: ") + error.what());
  }
  {
    std::lock_guard lock(state.sessions->mutex);
    state.sessions->map.emplace(id, std::move(session));
  }

  try {
    std::thread(pump_terminal_output, ctx.app, id, std::move(*reader), state.sessions).detach();
  } catch (const std::system_error& error) {
    // Without its output thread nobody would ever see or end this shell: undo the session.
    take_session(*state.sessions, id).reset();
    return CommandOutcome::failure(std::string("Failed to start terminal output: ") + error.what());
  }

  pair->secondary.reset();
  return CommandOutcome::success_text(json_string_text(id));
}

CommandOutcome terminal_kill_session(TerminalState& state, CommandContext&, ArgReader& args) {
  const std::string id = args.required<std::string>("sessionId");
  if (args.failed()) return args.outcome();
  TerminalSessions& sessions = *state.sessions;
  std::unique_ptr<TerminalSession> removed = take_session(sessions, id);
  if (!removed) return CommandOutcome::success_text("false");
  removed.reset();
  return CommandOutcome::success_text("true");
}

CommandOutcome terminal_kill_all_sessions(TerminalState& state, CommandContext& ctx,
                                          ArgReader& args) {
  const bool all_windows = args.optional<bool>("allWindows").value_or(false);
  if (args.failed()) return args.outcome();
  TerminalSessions& sessions = *state.sessions;
  const std::size_t killed =
      all_windows ? kill_all_sessions(sessions) : kill_window_sessions(sessions, ctx.window_label);
  return CommandOutcome::success_text(std::to_string(killed));
}

CommandOutcome terminal_rename_session(TerminalState& state, CommandContext&, ArgReader& args) {
  const std::string id = args.required<std::string>("sessionId");
  std::string name = args.required<std::string>("name");
  if (args.failed()) return args.outcome();
  TerminalSessions& sessions = *state.sessions;
  std::lock_guard lock(sessions.mutex);
  TerminalSession* session = find_session(sessions, id);
  if (!session) return session_not_found(id);
  std::lock_guard name_lock(session->display_name_mutex);
  session->display_name = std::move(name);
  return CommandOutcome::success_text("true");
}

CommandOutcome terminal_send_input(TerminalState& state, CommandContext& ctx, ArgReader& args) {
  const std::string id = args.required<std::string>("sessionId");
  std::string data = args.required<std::string>("data");
  if (args.failed()) return args.outcome();
  TerminalSessions& sessions = *state.sessions;
  std::shared_ptr<TerminalInput> input;
  {
    std::lock_guard lock(sessions.mutex);
    TerminalSession* session = find_session(sessions, id);
    if (!session) return session_not_found(id);
    input = session->input;
  }
  // Queued for the session's input thread: a shell that does not read its input keeps the
  // call waiting there, never this worker, until the terminal takes it or the session is
  // killed (the write then fails).
  {
    std::lock_guard input_lock(input->mutex);
    if (input->closed) return CommandOutcome::failure(os_error_text(EIO));
    if (!input->queue.empty() && (input->waiting_bytes + data.size() > kMaxWaitingInputBytes ||
                                  input->queue.size() >= kMaxWaitingInputCalls))
      return CommandOutcome::failure("Session " + id + " " + std::string(kInputBacklogText));
    input->waiting_bytes += data.size();
    input->queue.push_back(TerminalInput::Pending{std::move(data), std::move(ctx.reply)});
  }
  input->wake.notify_one();
  return CommandOutcome::deferred();
}

CommandOutcome terminal_resize(TerminalState& state, CommandContext&, ArgReader& args) {
  const auto id = args.required<std::string>("sessionId");
  const auto cols = args.required<std::uint16_t>("cols");
  const auto rows = args.required<std::uint16_t>("rows");
  if (args.failed()) return args.outcome();
  TerminalSessions& sessions = *state.sessions;
  std::lock_guard lock(sessions.mutex);
  TerminalSession* session = find_session(sessions, id);
  if (!session) return session_not_found(id);
  (void)session->master->resize(PtySize{rows, cols, 0, 0});
  return CommandOutcome::null();
}

}  // namespace brindlex
