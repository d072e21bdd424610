#include "base/security/sealed_value.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>

namespace korvane::security {
namespace {

struct FreeCipherContext {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherContext>;

// OpenSSL counts lengths in int; longer inputs go through in pieces.
constexpr std::size_t kCipherChunkBytes = std::size_t{1} << 30;

// EVP_EncryptUpdate or EVP_DecryptUpdate over the whole input; GCM writes as much as it reads.
using CipherUpdate = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

bool update_all(CipherUpdate update, EVP_CIPHER_CTX* context, const std::uint8_t* in,
                std::size_t length, std::uint8_t* out) {
  while (length > 0) {
    const int chunk = static_cast<int>(std::min(length, kCipherChunkBytes));
    int written = 0;
    if (update(context, out, &written, in, chunk) != 1 || written != chunk) return false;
    in += chunk;
    out += chunk;
    length -= static_cast<std::size_t>(chunk);
  }
  return true;
}

}  // namespace

std::expected<SealedValue, db::StoreError> seal_with_application_key(
    const ApplicationKey& key, std::span<const std::uint8_t> plaintext) {
  const db::StoreError failed(db::StoreErrorKind::Encryption);
  if (plaintext.size() > kMaxSealedPlaintextBytes) return std::unexpected(failed);

  db::Blob sealed(plaintext.size() + kSealedOverheadBytes);
  std::uint8_t* nonce = sealed.data();
  std::uint8_t* ciphertext = nonce + kSealedNonceBytes;
  std::uint8_t* tag = ciphertext + plaintext.size();
  if (RAND_bytes(nonce, static_cast<int>(kSealedNonceBytes)) != 1) return std::unexpected(failed);

  CipherContext context(EVP_CIPHER_CTX_new());
  int final_bytes = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                          static_cast<int>(kSealedNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.expose().data(), nonce) != 1 ||
      !update_all(EVP_EncryptUpdate, context.get(), plaintext.data(), plaintext.size(),
                  ciphertext) ||
      EVP_EncryptFinal_ex(context.get(), tag, &final_bytes) != 1 || final_bytes != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealedTagBytes),
                          tag) != 1) {
    return std::unexpected(failed);
  }
  return SealedValue(std::move(sealed));
}

std::expected<SealedValue, db::StoreError> seal_with_application_key(const ApplicationKey& key,
                                                                     std::string_view plaintext) {
  return seal_with_application_key(
      key, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
}

std::expected<SealedValue, db::StoreError> seal_with_application_key(
    const ApplicationKey& key, const protocol::SecretBytes& plaintext) {
  return seal_with_application_key(key, plaintext.expose().view());
}

std::expected<protocol::SecretBytes, db::StoreError> open_with_application_key(
    const ApplicationKey& key, std::span<const std::uint8_t> sealed) {
  const db::StoreError invalid(db::StoreErrorKind::InvalidCiphertext);
  if (sealed.size() < kSealedOverheadBytes) return std::unexpected(invalid);

  const std::size_t length = sealed.size() - kSealedOverheadBytes;
  const std::uint8_t* nonce = sealed.data();
  const std::uint8_t* ciphertext = nonce + kSealedNonceBytes;
  // OpenSSL takes the expected tag through a non-const pointer; copy it out.
  std::array<std::uint8_t, kSealedTagBytes> tag{};
  std::copy_n(ciphertext + length, kSealedTagBytes, tag.begin());

  // Decrypted straight into the secret's own buffer, which is wiped if the tag does not match.
  bool opened = false;
  auto plaintext = protocol::SecretBytes::build(length, [&](std::span<char> buffer) {
    auto* out = reinterpret_cast<std::uint8_t*>(buffer.data());
    CipherContext context(EVP_CIPHER_CTX_new());
    int final_bytes = 0;
    opened =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                            static_cast<int>(kSealedNonceBytes), nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.expose().data(), nonce) == 1 &&
        update_all(EVP_DecryptUpdate, context.get(), ciphertext, length, out) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG,
                            static_cast<int>(kSealedTagBytes), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), out + length, &final_bytes) > 0;
  });
  if (!opened) return std::unexpected(invalid);
  return plaintext;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

protocol::SecretBytes cleansed_secret(std::string_view bytes) {
  return protocol::SecretBytes(bytes);
}

}  // namespace korvane::security
