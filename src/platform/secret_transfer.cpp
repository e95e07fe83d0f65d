#include "platform/secret_transfer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace brindlex {

DhKeys::~DhKeys() {
  BN_free(prime);
  BN_clear_free(private_key);
}

bool DhKeys::generate() {
  BN_CTX* context = BN_CTX_new();
  BIGNUM* generator = BN_new();
  BIGNUM* public_value = BN_new();
  bool ok =
      prime && private_key && context && generator && public_value && BN_set_word(generator, 2) &&
      BN_priv_rand_range(private_key, prime) && !BN_is_zero(private_key) &&
      BN_mod_exp(public_value, generator, private_key, prime, context) &&
      BN_bn2binpad(public_value, public_key.data(), kPrimeBytes) == static_cast<int>(kPrimeBytes);
  BN_free(public_value);
  BN_free(generator);
  BN_CTX_free(context);
  return ok;
}

std::optional<TransferKey> DhKeys::derive(const unsigned char* peer, std::size_t length) const {
  BN_CTX* context = BN_CTX_new();
  BIGNUM* peer_value = BN_bin2bn(peer, static_cast<int>(length), nullptr);
  BIGNUM* shared = BN_new();
  std::array<unsigned char, kPrimeBytes> secret{};
  bool ok = context && peer_value && shared && !BN_is_zero(peer_value) && !BN_is_one(peer_value) &&
            BN_cmp(peer_value, prime) < 0 &&
            BN_mod_exp(shared, peer_value, private_key, prime, context) &&
            BN_bn2binpad(shared, secret.data(), kPrimeBytes) == static_cast<int>(kPrimeBytes);
  BN_clear_free(shared);
  BN_free(peer_value);
  BN_CTX_free(context);
  TransferKey key{};
  if (ok) {
    EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    std::size_t key_length = key.size();
    ok = kdf && EVP_PKEY_derive_init(kdf) > 0 && EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_key(kdf, secret.data(), static_cast<int>(secret.size())) > 0 &&
         EVP_PKEY_derive(kdf, key.data(), &key_length) > 0 && key_length == key.size();
    EVP_PKEY_CTX_free(kdf);
  }
  OPENSSL_cleanse(secret.data(), secret.size());
  if (!ok) return std::nullopt;
  return key;
}

std::optional<std::string> decrypt_secret(const TransferKey& key, const unsigned char* iv,
                                          std::size_t iv_length, const unsigned char* data,
                                          std::size_t length) {
  if (iv_length != 16 || length == 0 || length % 16 != 0) return std::nullopt;
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  std::string text(length, '\0');
  int written = 0;
  int last = 0;
  const bool ok = cipher &&
                  EVP_DecryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key.data(), iv) > 0 &&
                  EVP_DecryptUpdate(cipher, reinterpret_cast<unsigned char*>(text.data()), &written,
                                    data, static_cast<int>(length)) > 0 &&
                  EVP_DecryptFinal_ex(
                      cipher, reinterpret_cast<unsigned char*>(text.data()) + written, &last) > 0;
  EVP_CIPHER_CTX_free(cipher);
  if (!ok) {
    OPENSSL_cleanse(text.data(), text.size());
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(written + last));
  return text;
}

}  // namespace brindlex
