#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/pty.h"
#include "shell/command.h"

namespace brindlex {

// Folders put in front of the shell's search path when they exist and the path lacks them,
// examined in this order (each insertion goes to the front).
inline constexpr std::array<std::string_view, 3> EXTRA_PATH_DIRS = {
    "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"};

// Size of a new session's terminal.
inline constexpr PtySize kInitialTerminalSize{24, 80, 0, 0};

// How much input may wait for a session whose terminal takes none (its program does not
// read): the bytes of the calls not yet written in full, and their number. A call that would
// go past either is refused whole with kInputBacklogText; nothing of it is written, so a
// keystroke or a paste is never cut. A call to a session with nothing waiting is always
// taken, whatever its size.
inline constexpr std::size_t kMaxWaitingInputBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxWaitingInputCalls = 4096;
// The refusal: "Session {id} {kInputBacklogText}".
inline constexpr std::string_view kInputBacklogText =
    "is not reading its input: the input waiting for it is at its bound (1 MiB or 4096 calls); "
    "this input was not sent";

// The terminal's input. Calls are queued here and written in order by the session's own
// input thread, so that a write which waits (the shell does not read) holds up that
// session's input only: never a command worker, never the session map. Each call is answered
// once its bytes are written and flushed, or with the write's error.
struct TerminalInput {
  struct Pending {
    std::string bytes;
    ReplyFn reply;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Pending> queue;      // the front one is being written
  std::size_t waiting_bytes = 0;  // of the calls in queue
  bool closed = false;            // the session is going: the thread answers what is left
  std::unique_ptr<PtyWriter> pty;
};

// One live shell. terminal_create_session assembles it; destroying it kills the session's
// process tree (kill_process_tree) and reaps the shell before anything is released.
struct TerminalSession {
  TerminalSession() = default;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession();

  std::unique_ptr<PtyMaster> master;     // kept for resizing
  std::shared_ptr<TerminalInput> input;  // taken once from master
  std::thread input_thread;              // writes input's queue; joined by the destructor
  std::unique_ptr<PtyChild> child;       // the shell
  std::optional<std::uint32_t> pid;      // as the child reported it right after the start
  std::mutex display_name_mutex;         // taken after TerminalSessions::mutex
  std::string display_name;              // "shell-{n + 1}"; nothing reads it back
  std::string owner_label;               // label of the window that created the session
};

// The live sessions by id, behind one lock. Shared with every session's output thread, which
// removes its own entry when the output ends. The lock is held for map work and for one
// session's rename or resize, never while processes are killed or a shell is waited for.
struct TerminalSessions {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<TerminalSession>> map;
};

// Removes the session from the map under its lock and hands it over, to be destroyed outside
// the lock: a destruction kills the session's process tree and reaps its shell, which other
// callers must not wait for. Nothing when the id is not registered.
std::unique_ptr<TerminalSession> take_session(TerminalSessions& sessions, const std::string& id);

// The managed state of the terminal commands.
struct TerminalState {
  TerminalState() = default;
  TerminalState(const TerminalState&) = delete;
  TerminalState& operator=(const TerminalState&) = delete;
  // Kills every session still registered, so that no shell outlives the state.
  ~TerminalState();

  std::shared_ptr<TerminalSessions> sessions = std::make_shared<TerminalSessions>();
  std::atomic<std::uint64_t> next_session_number{0};
  // Where new sessions get their terminal; tests put a fake in before their first session.
  std::shared_ptr<PtySystem> pty_system = make_native_pty_system();
};

// Removes every session whose owner_label equals label byte for byte (every session for the
// empty label) and destroys them one after the other, outside the lock. Returns the number
// removed, only once every removed shell has been killed and reaped. Any thread; it blocks.
std::size_t kill_window_sessions(TerminalSessions& sessions, std::string_view label);
std::size_t kill_window_sessions(TerminalState& state, std::string_view label);

// kill_window_sessions with the empty label.
std::size_t kill_all_sessions(TerminalSessions& sessions);
std::size_t kill_all_sessions(TerminalState& state);

// The terminal commands.

// {cwd?: string, shellType?: string (unused)} -> the id "session-{n}"; emits "terminal:data"
// {sessionId, data}, then "terminal:exit" {sessionId}. Errors: ArgReader's; "Failed to {open
// PTY|spawn shell|clone PTY reader|take PTY writer|start terminal input|start terminal
// output}: {...}".
CommandOutcome terminal_create_session(TerminalState& state, CommandContext& ctx, ArgReader& args);
// {sessionId: string} -> true once its process tree is killed and its shell reaped, false for
// an unknown id. Errors: ArgReader's only.
CommandOutcome terminal_kill_session(TerminalState& state, CommandContext& ctx, ArgReader& args);
// {allWindows?: bool (false)} -> the number of sessions killed: the calling window's, or every
// window's. Errors: ArgReader's only.
CommandOutcome terminal_kill_all_sessions(TerminalState& state, CommandContext& ctx,
                                          ArgReader& args);
// {sessionId: string, name: string} -> true. Errors: ArgReader's; "Session {id} not found".
CommandOutcome terminal_rename_session(TerminalState& state, CommandContext& ctx, ArgReader& args);
// {sessionId: string, data: string} -> null once written and flushed, which waits while the
// shell does not read; the wait holds no worker, and the session's calls are written in the
// order they came. Errors: ArgReader's; "Session {id} not found"; the system's text of the
// write ("Input/output error (os error 5)" when the session is killed meanwhile); "Session
// {id} {kInputBacklogText}" at once when the input already waiting is at its bound.
CommandOutcome terminal_send_input(TerminalState& state, CommandContext& ctx, ArgReader& args);
// {sessionId: string, cols: u16, rows: u16} -> null, also when the resize itself fails.
// Errors: ArgReader's; "Session {id} not found".
CommandOutcome terminal_resize(TerminalState& state, CommandContext& ctx, ArgReader& args);

// The pieces of a session's creation, open to tests.

// $SHELL when set and valid UTF-8 (even when empty), else /bin/zsh or /bin/bash when
// something exists there, else /bin/sh.
std::string choose_shell_program();

// The trimmed cwd when it names something that exists, else $HOME, else $USERPROFILE (each
// when set and valid UTF-8, even when empty), else ".".
std::string choose_working_folder(const std::optional<std::string>& cwd);

// The shell's PATH made from path_value and the extra folders: nothing when no folder was
// added, so that PATH is passed on as it was.
std::optional<std::string> shell_search_path(std::string_view path_value,
                                             std::span<const std::string_view> extra_dirs);

// The login shell's description: program, "-l", working folder and prepared environment.
PtyCommand describe_shell_command(const std::optional<std::string>& cwd,
                                  std::span<const std::string_view> extra_dirs);

}  // namespace brindlex
