#pragma once

#include <openssl/bn.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace brindlex {

// The secrets' transfer session of the freedesktop Secret Service API that libsecret uses too,
// "dh-ietf1024-sha256-aes128-cbc-pkcs7": a Diffie-Hellman exchange in the 1024-bit MODP
// group of RFC 2409 (generator 2), HKDF-SHA256 without salt or info to a 128-bit key, and
// AES-128-CBC with PKCS#7 padding. We decode secrets ourselves: libsecret 0.20.5 keeps about
// 1.4 KB of every secret it decodes, and the process would grow with each look-up.
inline constexpr const char* kTransferAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
inline constexpr std::size_t kPrimeBytes = 128;
using TransferKey = std::array<unsigned char, 16>;

// Our half of the exchange: a private value and the public one sent to the service.
struct DhKeys {
  BIGNUM* prime = BN_get_rfc2409_prime_1024(nullptr);
  BIGNUM* private_key = BN_new();
  std::vector<unsigned char> public_key = std::vector<unsigned char>(kPrimeBytes);
  ~DhKeys();
  DhKeys(const DhKeys&) = delete;
  DhKeys& operator=(const DhKeys&) = delete;
  DhKeys() = default;

  // Draws the private value and computes the public one; false when OpenSSL fails.
  bool generate();

  // The transfer key from the service's public value; nothing when it is not usable.
  std::optional<TransferKey> derive(const unsigned char* peer, std::size_t length) const;
};

// The plain text of one transferred secret; nothing when it does not decrypt.
std::optional<std::string> decrypt_secret(const TransferKey& key, const unsigned char* iv,
                                          std::size_t iv_length, const unsigned char* data,
                                          std::size_t length);

}  // namespace brindlex
