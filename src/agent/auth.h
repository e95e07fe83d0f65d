#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "shell/command.h"

namespace brindlex {

// The keychain service of every item of ours, and the accounts of the two secrets.
inline constexpr std::string_view kKeychainService = "com.brindlex.app";
inline constexpr std::string_view kAuthTokensAccount = "auth_tokens";
inline constexpr std::string_view kGatewayKeyAccount = "gateway_key";

// Files of the store in the app data folder.
inline constexpr std::string_view kTokensFileName = "tokens.json";
inline constexpr std::string_view kGatewayKeyFileName = "gateway_key.dat";
inline constexpr std::string_view kGatewayPortFileName = "gateway_port.json";

inline constexpr std::uint16_t kDefaultGatewayPort = 8650;

// The user's sign-in tokens.
struct AuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;

  bool operator==(const AuthTokens&) const = default;
};

// Reads the tokens from the forms we accept: one JSON value and nothing but white space
// after it, either an object with the access token under `access_token` or `accessToken`
// and an optional refresh token (string or null) under `refresh_token` or `refreshToken`,
// each token at most once, or an array of the access token and the refresh token (string or
// null). Nothing for any other text.
std::optional<AuthTokens> parse_auth_tokens(std::string_view text);

// The form we write and reply with: compact JSON, {"access_token":..., "refresh_token":...}
// in this order, a missing refresh token as null.
std::string auth_tokens_text(const AuthTokens& tokens);

// The sign-in tokens, the gateway key and the gateway port, kept in a keychain with
// plain-file copies in the app data folder read only as a fallback. No operation fails:
// every keychain and file failure is absorbed and gives the documented default. Holds no
// state of its own; each call reads the keychain and the files afresh. Secrets are never
// written to a file.
class CredentialStore {
 public:
  // app_data_dir: nothing when the app data folder cannot be resolved; then every file step
  // is skipped.
  CredentialStore(Keychain& keychain, std::optional<std::filesystem::path> app_data_dir);

  // The keychain's tokens when it gives a usable text, else those of tokens.json when it
  // is usable, else nothing.
  std::optional<AuthTokens> load_auth_tokens();
  // Stores the tokens; an empty or missing refresh token keeps the stored one. Removes
  // tokens.json.
  void set_auth_tokens(const std::string& access_token,
                       const std::optional<std::string>& refresh_token);
  // Deletes the keychain item and tokens.json.
  void clear_auth_tokens();

  // The keychain's key exactly as stored (an empty one too), else the trimmed content of
  // gateway_key.dat, else nothing.
  std::optional<std::string> gateway_key();
  // Stores the key unchanged and removes gateway_key.dat.
  void set_gateway_key(const std::string& key);
  // Deletes the keychain item and gateway_key.dat.
  void clear_gateway_key();

  // The port named by $HOME/.brindlex/agent_gateway.json (modulo 65536), else the one in
  // gateway_port.json, else 8650.
  std::uint16_t gateway_port();
  // Writes the port to gateway_port.json as decimal digits.
  void set_gateway_port(std::uint16_t port);

 private:
  std::optional<std::filesystem::path> app_data_file(std::string_view name) const;

  Keychain& keychain_;
  std::optional<std::filesystem::path> app_data_dir_;
};

// The managed state of the credential commands: the keychain that they read and write.
class CredentialState {
 public:
  using KeychainFactory = std::function<std::shared_ptr<Keychain>()>;

  // How the keychain is made: the Secret Service's of the session bus. Tests put in a fake
  // before their first call.
  KeychainFactory make_keychain = [] {
    return std::shared_ptr<Keychain>(make_secret_service_keychain());
  };

  // The keychain, made at the first call and kept for the state's life: making the Secret
  // Service's reaches the session bus, which a process that never asks for a secret need not
  // do. Store work still running on the blocking pool keeps its own hold on it. Any thread.
  std::shared_ptr<Keychain> keychain();

 private:
  std::mutex mutex_;
  std::shared_ptr<Keychain> keychain_;
};

// The commands; each runs against its state's keychain and the shell's app data folder.
// Store failures are absorbed as CredentialStore says, so none of them is an error. The six
// that reach the keychain do their store work on the blocking pool and answer from there: a
// keychain call may wait minutes for the user at an unlock prompt, and must not hold a worker
// meanwhile.

// No arguments -> auth_tokens_text's {access_token, refresh_token: string or null}, or null
// when no usable tokens are stored. Never fails.
CommandOutcome auth_get_tokens(CredentialState& state, CommandContext& ctx, ArgReader& args);
// {accessToken: string, refreshToken?: string} -> null; an empty or absent refresh token keeps
// the stored one. Errors: ArgReader's only.
CommandOutcome auth_set_tokens(CredentialState& state, CommandContext& ctx, ArgReader& args);
// No arguments -> null. Never fails.
CommandOutcome auth_clear_tokens(CredentialState& state, CommandContext& ctx, ArgReader& args);
// No arguments -> the key as a string, or null when none is stored. Never fails.
CommandOutcome gateway_get_key(CredentialState& state, CommandContext& ctx, ArgReader& args);
// {key: string} -> null after emitting "gateway:key-changed" (null). Errors: ArgReader's only.
CommandOutcome gateway_set_key(CredentialState& state, CommandContext& ctx, ArgReader& args);
// No arguments -> null after emitting "gateway:key-changed" (null). Never fails.
CommandOutcome gateway_clear_key(CredentialState& state, CommandContext& ctx, ArgReader& args);
// No arguments -> the port as a number (8650 when none is stored). Never fails.
CommandOutcome gateway_get_port(CredentialState& state, CommandContext& ctx, ArgReader& args);
// {port: u16} -> null. Errors: ArgReader's only.
CommandOutcome gateway_set_port(CredentialState& state, CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
