#include "agent/auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "base/environment.h"
#include "base/file_system.h"
#include "base/io.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/text.h"
#include "shell/app_handle.h"

namespace brindlex {
namespace {

constexpr std::string_view kKeyChangedEvent = "gateway:key-changed";

// The whole content of a regular file as UTF-8 text; nothing when it does not exist, cannot
// be read or is not UTF-8. Opened without blocking, so that a FIFO in its place cannot hold
// the command.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read_some(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
      } else {
        if (n == 0) text = std::move(bytes);
        break;
      }
    }
  }
  ::close(fd);
  if (text && !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

void remove_file(const std::optional<std::filesystem::path>& path) {
  if (path) ::unlink(path->c_str());
}

// One JSON value with nothing but white space around it. The parser would skip a byte-order
// mark, which is no JSON.
bool parse_json_text(std::string_view text, Json& value) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  return parse_json(text, value);
}

std::optional<std::optional<std::string>> refresh_token_of(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return std::nullopt;
}

// Rust-style u16 parsing: an optional plus sign, then one or more ASCII digits.
std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_port_digits(text);
}

// The port that $HOME/.brindlex/agent_gateway.json names, in its low 16 bits.
std::optional<std::uint16_t> home_file_port() {
  const std::optional<std::string> home = process_environment_variable("HOME");
  if (!home) return std::nullopt;
  const auto text =
      read_text_file(std::filesystem::path(*home) / ".brindlex" / "agent_gateway.json");
  if (!text) return std::nullopt;
  Json value;
  if (!parse_json_text(*text, value) || !value.is_object()) return std::nullopt;
  const auto port = value.find("port");
  if (port == value.end() || !is_unsigned_integer(*port)) return std::nullopt;
  return static_cast<std::uint16_t>(port->get<std::uint64_t>() & 0xFFFF);
}

CredentialStore store_for(CredentialState& state, const CommandContext& ctx) {
  return CredentialStore(*state.keychain(), ctx.app->app_data_dir());
}

// Runs a command's store work on the blocking pool and replies with its outcome. A keychain
// call may show an unlock prompt and wait minutes for the user to type: on a worker it would
// hold that worker all the while, and a few such calls would stop every other command.
CommandOutcome with_store_on_blocking_pool(CredentialState& state, CommandContext& ctx,
                                           std::function<CommandOutcome(CredentialStore&)> work) {
  ctx.runtime.spawn_blocking([reply = std::move(ctx.reply), keychain = state.keychain(),
                              app_data_dir = ctx.app->app_data_dir(),
                              work = std::move(work)]() mutable {
    CredentialStore store(*keychain, std::move(app_data_dir));
    reply(reply_of(work(store)));
  });
  return CommandOutcome::deferred();
}

}  // namespace

std::optional<AuthTokens> parse_auth_tokens(std::string_view text) {
  if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parser keeps the last of repeated keys; a token given twice must make the text
  // unusable, so the keys of the top-level object are counted as they pass.
  int access_keys = 0;
  int refresh_keys = 0;
  const Json::parser_callback_t count_keys = [&](int depth, Json::parse_event_t event,
                                                 Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (key == "access_token" || key == "accessToken") ++access_keys;
      if (key == "refresh_token" || key == "refreshToken") ++refresh_keys;
    }
    return true;
  };
  const Json value = Json::parse(text.begin(), text.end(), count_keys,
                                 /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;

  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string()) return std::nullopt;
    auto refresh = refresh_token_of(value[1]);
    if (!refresh) return std::nullopt;
    return AuthTokens{value[0].get<std::string>(), std::move(*refresh)};
  }
  if (!value.is_object() || access_keys != 1 || refresh_keys > 1) return std::nullopt;
  auto access = value.find("access_token");
  if (access == value.end()) access = value.find("accessToken");
  if (!access->is_string()) return std::nullopt;
  AuthTokens tokens{access->get<std::string>(), std::nullopt};
  auto refresh = value.find("refresh_token");
  if (refresh == value.end()) refresh = value.find("refreshToken");
  if (refresh != value.end()) {
    auto token = refresh_token_of(*refresh);
    if (!token) return std::nullopt;
    tokens.refresh_token = std::move(*token);
  }
  return tokens;
}

std::string auth_tokens_text(const AuthTokens& tokens) {
  std::string out = "{\"access_token\":";
  append_json_string(out, tokens.access_token);
  out += ",\"refresh_token\":";
  if (tokens.refresh_token)
    append_json_string(out, *tokens.refresh_token);
  else
    out += "null";
  out += '}';
  return out;
}

CredentialStore::CredentialStore(Keychain& keychain,
                                 std::optional<std::filesystem::path> app_data_dir)
    : keychain_(keychain), app_data_dir_(std::move(app_data_dir)) {}

std::optional<std::filesystem::path> CredentialStore::app_data_file(std::string_view name) const {
  if (!app_data_dir_) return std::nullopt;
  return *app_data_dir_ / name;
}

std::optional<AuthTokens> CredentialStore::load_auth_tokens() {
  if (auto text = keychain_.get(kKeychainService, kAuthTokensAccount)) {
    if (auto tokens = parse_auth_tokens(*text)) return tokens;
  }
  const auto path = app_data_file(kTokensFileName);
  if (!path) return std::nullopt;
  const auto text = read_text_file(*path);
  if (!text) return std::nullopt;
  return parse_auth_tokens(*text);
}

void CredentialStore::set_auth_tokens(const std::string& access_token,
                                      const std::optional<std::string>& refresh_token) {
  AuthTokens tokens{access_token, std::nullopt};
  if (refresh_token && !refresh_token->empty()) {
    tokens.refresh_token = refresh_token;
  } else if (auto stored = load_auth_tokens()) {
    tokens.refresh_token = std::move(stored->refresh_token);
  }
  (void)keychain_.set(kKeychainService, kAuthTokensAccount, auth_tokens_text(tokens));
  remove_file(app_data_file(kTokensFileName));
}

void CredentialStore::clear_auth_tokens() {
  (void)keychain_.remove(kKeychainService, kAuthTokensAccount);
  remove_file(app_data_file(kTokensFileName));
}

std::optional<std::string> CredentialStore::gateway_key() {
  if (auto key = keychain_.get(kKeychainService, kGatewayKeyAccount)) return std::move(*key);
  const auto path = app_data_file(kGatewayKeyFileName);
  if (!path) return std::nullopt;
  const auto text = read_text_file(*path);
  if (!text) return std::nullopt;
  return std::string(trim_unicode(*text));
}

void CredentialStore::set_gateway_key(const std::string& key) {
  (void)keychain_.set(kKeychainService, kGatewayKeyAccount, key);
  remove_file(app_data_file(kGatewayKeyFileName));
}

void CredentialStore::clear_gateway_key() {
  (void)keychain_.remove(kKeychainService, kGatewayKeyAccount);
  remove_file(app_data_file(kGatewayKeyFileName));
}

std::uint16_t CredentialStore::gateway_port() {
  if (auto port = home_file_port()) return *port;
  const auto path = app_data_file(kGatewayPortFileName);
  if (!path) return kDefaultGatewayPort;
  const auto text = read_text_file(*path);
  if (!text) return kDefaultGatewayPort;
  return parse_port_text(trim_unicode(*text)).value_or(kDefaultGatewayPort);
}

void CredentialStore::set_gateway_port(std::uint16_t port) {
  const auto path = app_data_file(kGatewayPortFileName);
  if (!path) return;
  (void)make_private_dir(path->parent_path().string());
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << port;
}

std::shared_ptr<Keychain> CredentialState::keychain() {
  std::lock_guard lock(mutex_);
  if (!keychain_) keychain_ = make_keychain();
  return keychain_;
}

CommandOutcome auth_get_tokens(CredentialState& state, CommandContext& ctx, ArgReader&) {
  return with_store_on_blocking_pool(state, ctx, [](CredentialStore& store) {
    const auto tokens = store.load_auth_tokens();
    if (!tokens) return CommandOutcome::null();
    return CommandOutcome::success_text(auth_tokens_text(*tokens));
  });
}

CommandOutcome auth_set_tokens(CredentialState& state, CommandContext& ctx, ArgReader& args) {
  auto access_token = args.required<std::string>("accessToken");
  auto refresh_token = args.optional<std::string>("refreshToken");
  if (args.failed()) return args.outcome();
  return with_store_on_blocking_pool(
      state, ctx,
      [access_token = std::move(access_token),
       refresh_token = std::move(refresh_token)](CredentialStore& store) {
        store.set_auth_tokens(access_token, refresh_token);
        return CommandOutcome::null();
      });
}

CommandOutcome auth_clear_tokens(CredentialState& state, CommandContext& ctx, ArgReader&) {
  return with_store_on_blocking_pool(state, ctx, [](CredentialStore& store) {
    store.clear_auth_tokens();
    return CommandOutcome::null();
  });
}

CommandOutcome gateway_get_key(CredentialState& state, CommandContext& ctx, ArgReader&) {
  return with_store_on_blocking_pool(state, ctx, [](CredentialStore& store) {
    const auto key = store.gateway_key();
    if (!key) return CommandOutcome::null();
    return CommandOutcome::success_text(json_string_text(*key));
  });
}

CommandOutcome gateway_set_key(CredentialState& state, CommandContext& ctx, ArgReader& args) {
  auto key = args.required<std::string>("key");
  if (args.failed()) return args.outcome();
  return with_store_on_blocking_pool(state, ctx,
                                     [app = ctx.app, key = std::move(key)](CredentialStore& store) {
                                       store.set_gateway_key(key);
                                       app->emit(kKeyChangedEvent, "null");
                                       return CommandOutcome::null();
                                     });
}

CommandOutcome gateway_clear_key(CredentialState& state, CommandContext& ctx, ArgReader&) {
  return with_store_on_blocking_pool(state, ctx, [app = ctx.app](CredentialStore& store) {
    store.clear_gateway_key();
    app->emit(kKeyChangedEvent, "null");
    return CommandOutcome::null();
  });
}

CommandOutcome gateway_get_port(CredentialState& state, CommandContext& ctx, ArgReader&) {
  return CommandOutcome::success_text(std::to_string(store_for(state, ctx).gateway_port()));
}

CommandOutcome gateway_set_port(CredentialState& state, CommandContext& ctx, ArgReader& args) {
  const auto port = args.required<std::uint16_t>("port");
  if (args.failed()) return args.outcome();
  store_for(state, ctx).set_gateway_port(port);
  return CommandOutcome::null();
}

}  // namespace brindlex
