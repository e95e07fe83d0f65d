#include "plugins/update_signature.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.h"

namespace brindlex {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The file text: either given as it is, or Base64 of it.
Result<std::string> file_text(std::string_view given, std::string_view what) {
  if (given.find("untrusted comment:") != std::string_view::npos) return std::string(given);
  std::string compact;
  for (char c : given)
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  auto decoded = base64_decode_strict(compact);
  if (!decoded)
    return fail("the " + std::string(what) + " is not valid Base64: " + decoded.error());
  return std::move(decoded).value();
}

struct PublicKey {
  unsigned char key_id[kKeyIdBytes];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

Result<PublicKey> parse_public_key(std::string_view given) {
  std::string text;
  if (given.find("untrusted comment:") != std::string_view::npos) {
    text = std::string(given);
  } else {
    // The key line alone is 56 characters of Base64; anything else is the encoded file.
    auto file = file_text(given, "public key");
    if (!file) return fail(file.error());
    text = file->find("untrusted comment:") != std::string::npos ? *file : std::string(given);
  }
  const auto lines = lines_of(text);
  std::string key_line;
  for (const auto& line : lines)
    if (!line.starts_with("untrusted comment:")) {
      key_line = line;
      break;
    }
  auto raw = base64_decode_strict(key_line);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      raw->compare(0, 2, "Ed") != 0)
    return fail("the public key is not a minisign public key");
  PublicKey key;
  std::memcpy(key.key_id, raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key, raw->data() + 2 + kKeyIdBytes, sizeof key.key);
  return key;
}

}  // namespace

Result<std::string> verify_minisign(std::string_view data, std::string_view signature,
                                    std::string_view public_key) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return fail("the signature library could not be initialised");

  auto key = parse_public_key(public_key);
  if (!key) return fail(key.error());

  auto text = file_text(signature, "signature");
  if (!text) return fail(text.error());
  const auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return fail("the signature is not a minisign signature");

  auto sig = base64_decode_strict(lines[1]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES)
    return fail("the signature is not a minisign signature");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return fail("the signature uses an unknown algorithm");
  if (std::memcmp(sig->data() + 2, key->key_id, kKeyIdBytes) != 0)
    return fail("the signature was made with another key");
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdBytes);

  int verified = -1;
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key->key);
  } else {
    verified = crypto_sign_verify_detached(
        sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key->key);
  }
  if (verified != 0) return fail("the signature does not match the update");

  // The trusted comment is signed together with the signature, so it cannot be swapped.
  const std::string comment = lines[2].substr(std::strlen("trusted comment: "));
  auto global = base64_decode_strict(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return fail("the signature is not a minisign signature");
  std::string signed_part(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
  signed_part += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key->key) != 0)
    return fail("the trusted comment of the signature does not verify");
  return comment;
}

}  // namespace brindlex
