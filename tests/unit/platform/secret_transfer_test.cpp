#include "platform/secret_transfer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace brindlex {
namespace {

// What the service does with a secret: AES-128-CBC with PKCS#7 padding under the shared key.
std::vector<unsigned char> encrypt(const TransferKey& key, const unsigned char* iv,
                                   const std::string& text) {
  std::vector<unsigned char> out(text.size() + 16);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  int written = 0;
  int last = 0;
  EVP_EncryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  EVP_EncryptUpdate(cipher, out.data(), &written,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  EVP_EncryptFinal_ex(cipher, out.data() + written, &last);
  EVP_CIPHER_CTX_free(cipher);
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

TEST(SecretTransfer, BothSidesDeriveOneKeyAndASecretComesBackWhole) {
  DhKeys ours;
  DhKeys service;
  ASSERT_TRUE(ours.generate());
  ASSERT_TRUE(service.generate());
  ASSERT_NE(ours.public_key, service.public_key);
  const auto key = ours.derive(service.public_key.data(), service.public_key.size());
  const auto peer_key = service.derive(ours.public_key.data(), ours.public_key.size());
  ASSERT_TRUE(key && peer_key);
  EXPECT_EQ(*key, *peer_key);

  const unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Empty, one block short, exactly one block (a whole block of padding follows), several.
  for (const std::string& secret :
       {std::string(), std::string("token"), std::string(16, 'x'), std::string(100, '\0')}) {
    const std::vector<unsigned char> data = encrypt(*key, iv, secret);
    EXPECT_EQ(decrypt_secret(*key, iv, 16, data.data(), data.size()), secret);
  }
}

TEST(SecretTransfer, UnusablePeerValuesAreRefused) {
  DhKeys ours;
  ASSERT_TRUE(ours.generate());
  std::vector<unsigned char> zero(kPrimeBytes, 0);
  std::vector<unsigned char> one(kPrimeBytes, 0);
  one.back() = 1;
  std::vector<unsigned char> prime(kPrimeBytes);
  BN_bn2binpad(ours.prime, prime.data(), static_cast<int>(kPrimeBytes));
  for (const auto& peer : {zero, one, prime}) EXPECT_FALSE(ours.derive(peer.data(), peer.size()));
}

TEST(SecretTransfer, WhatDoesNotDecryptGivesNothing) {
  DhKeys ours;
  DhKeys service;
  ASSERT_TRUE(ours.generate() && service.generate());
  const TransferKey key = *ours.derive(service.public_key.data(), service.public_key.size());
  TransferKey other = key;
  other[0] ^= 1;
  const unsigned char iv[16] = {};
  const std::vector<unsigned char> data = encrypt(key, iv, "a secret of some length");
  EXPECT_FALSE(decrypt_secret(key, iv, 8, data.data(), data.size()));       // a short IV
  EXPECT_FALSE(decrypt_secret(key, iv, 16, data.data(), data.size() - 1));  // not whole blocks
  EXPECT_FALSE(decrypt_secret(key, iv, 16, data.data(), 0));
  // The wrong key leaves padding that does not check (or, rarely, text that is not the
  // secret): never the secret itself.
  EXPECT_NE(decrypt_secret(other, iv, 16, data.data(), data.size()),
            std::optional<std::string>("a secret of some length"));
}

}  // namespace
}  // namespace brindlex
