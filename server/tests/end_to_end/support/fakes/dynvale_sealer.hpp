#pragma once
// The service's side of the sealed password, for tests: a one-time X25519 key pair, the shared
// secret with the device's public key, HKDF-SHA256 through OpenSSL's own HKDF (so that the
// server's step-by-step derivation is checked against another implementation), AES-256-GCM with
// the registration id as associated data. Gives the envelope's four texts, URL-safe Base64.

#include <memory>
#include <string>
#include <string_view>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace korvane::test_helpers {

struct SealedEnvelope {
  std::string alg = "X25519-HKDF-SHA256-AES256GCM";
  std::string ephemeral_public_key;
  std::string nonce;
  std::string ciphertext;
};

inline std::string base64url(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// `device_public` is the 32 raw bytes; `label` the derivation label both sides use.
inline SealedEnvelope seal_for_device(std::string_view device_public, std::string_view password,
                                      std::string_view registration_id, std::string_view label) {
  SealedEnvelope envelope;
  EVP_PKEY* ephemeral = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  unsigned char ephemeral_public[32];
  std::size_t length = 32;
  EVP_PKEY_get_raw_public_key(ephemeral, ephemeral_public, &length);
  EVP_PKEY* device = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(device_public.data()), 32);
  EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(ephemeral, nullptr);
  unsigned char shared[32];
  length = 32;
  EVP_PKEY_derive_init(derive);
  EVP_PKEY_derive_set_peer(derive, device);
  EVP_PKEY_derive(derive, shared, &length);
  EVP_PKEY_CTX_free(derive);

  std::string info(label);
  info.append(reinterpret_cast<const char*>(ephemeral_public), 32).append(device_public);
  unsigned char key[32];
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared, 32),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_KDF_derive(kctx, key, sizeof key, params);
  EVP_KDF_CTX_free(kctx);
  EVP_KDF_free(kdf);

  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, key, nonce);
  int n = 0;
  EVP_EncryptUpdate(cipher, nullptr, &n, reinterpret_cast<const unsigned char*>(registration_id.data()),
                    static_cast<int>(registration_id.size()));
  std::string sealed(password.size() + 16, '\0');
  EVP_EncryptUpdate(cipher, reinterpret_cast<unsigned char*>(sealed.data()), &n,
                    reinterpret_cast<const unsigned char*>(password.data()), static_cast<int>(password.size()));
  int tail = 0;
  EVP_EncryptFinal_ex(cipher, reinterpret_cast<unsigned char*>(sealed.data()) + n, &tail);
  EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + password.size());
  EVP_CIPHER_CTX_free(cipher);
  EVP_PKEY_free(device);
  EVP_PKEY_free(ephemeral);

  envelope.ephemeral_public_key = base64url(std::string_view(reinterpret_cast<const char*>(ephemeral_public), 32));
  envelope.nonce = base64url(std::string_view(reinterpret_cast<const char*>(nonce), 12));
  envelope.ciphertext = base64url(sealed);
  return envelope;
}

}  // namespace korvane::test_helpers
