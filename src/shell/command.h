#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace brindlex {

class AppHandle;
class PluginLayer;
class Runtime;
struct ManagedStates;

// The one reply of a page call: JSON text on success, an error text on failure.
struct CommandReply {
  bool ok = false;
  std::string text;

  static CommandReply success(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandReply failure(std::string error_text) { return {false, std::move(error_text)}; }
};

// Accepts one reply; may be called from any thread.
using ReplyFn = std::function<void(CommandReply)>;

// Where a page call comes from, as the shell tells it.
enum class PageOrigin {
  Foreign,  // any other page (a web site opened in a window, a frame of another origin)
  Shell,    // a page that the shell serves itself under its page scheme
};

// A page call as the shell hands it over.
struct CommandRequest {
  std::string command;         // exactly as the page sent it
  std::string payload;         // JSON text of the argument object, or the raw bytes
  bool bytes_payload = false;  // the page sent an ArrayBuffer or typed array
  std::string window_label;    // label of the calling window
  ReplyFn reply;
  // Only the shell's own pages reach the plugins; the shell sets this for them.
  PageOrigin page_origin = PageOrigin::Foreign;
};

// What the dispatcher and the command tasks share: lives as long as the process.
struct CommandEnv {
  Runtime* runtime = nullptr;
  ManagedStates* states = nullptr;  // the application's; its table hands each body its part
  std::shared_ptr<AppHandle> app;
  PluginLayer* plugins = nullptr;  // the "plugin:" modules; none: every such call is refused
};

// What a command body gets, beside its own service's state.
struct CommandContext {
  std::shared_ptr<AppHandle> app;  // shared with whatever the command leaves running
  std::string window_label;
  Runtime& runtime;
  ReplyFn reply;  // taken by a body that answers later (see CommandOutcome::deferred)
};

// What a command body returns.
class CommandOutcome {
 public:
  enum class Kind { Success, Failure, Deferred };

  static CommandOutcome success_text(std::string json_text) {
    return CommandOutcome(Kind::Success, std::move(json_text));
  }
  static CommandOutcome success(const Json& value) { return success_text(to_json_text(value)); }
  static CommandOutcome success(const OrderedJson& value) {
    return success_text(to_json_text(value));
  }
  static CommandOutcome null() { return success_text("null"); }
  static CommandOutcome failure(std::string error_text) {
    return CommandOutcome(Kind::Failure, std::move(error_text));
  }
  // The body has moved ctx.reply elsewhere and will answer through it.
  static CommandOutcome deferred() { return CommandOutcome(Kind::Deferred, {}); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  CommandOutcome(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The reply that a finished outcome makes: its text, as a success or as a failure. For work
// that has its answer when it returns (a body's part on the blocking pool), never defers.
CommandReply reply_of(const CommandOutcome& outcome);

// Answers reply with what the body returned; nothing for a deferred outcome, whose body has
// taken the reply to answer through it later.
void send_outcome(const CommandOutcome& outcome, const ReplyFn& reply);

// Reads a command's named arguments in the order the body asks for them. The first failure
// is kept and every later read is skipped; the body checks failed() before it does anything.
//   auto dir = args.required<std::string>("dirPath");
//   if (args.failed()) return args.outcome();
// Supported types: std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t,
// std::int64_t, double, Json (any value). An optional argument is absent when its key is
// missing or its value is null.
class ArgReader {
 public:
  ArgReader(std::string_view command, const CommandRequest& request);

  template <typename T>
  T required(std::string_view key);

  template <typename T>
  std::optional<T> optional(std::string_view key);

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  CommandOutcome outcome() const { return CommandOutcome::failure(error_); }

  // Fails the call on key with a message of the body's own (for arguments that the body
  // converts itself): "invalid args `{key}` for command `{command}`: {message}".
  void fail(std::string_view key, std::string_view message);

  // The payload as the page sent it (JSON text), for bodies that need more than values.
  const std::string& payload_text() const { return request_.payload; }

 private:
  // The member for key: nullptr when missing. Fails the call for a bytes payload or a
  // payload that does not parse.
  const Json* member(std::string_view key);

  std::string command_;
  const CommandRequest& request_;
  bool parsed_ = false;
  Json payload_;
  bool failed_ = false;
  std::string error_;
};

// serde-like description of a JSON value's kind, as in "invalid type: {}, expected {}".
std::string describe_json_value(const Json& value);

// "invalid type: {value's kind}, expected {expected}".
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace brindlex
