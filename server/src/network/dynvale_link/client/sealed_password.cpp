#include "network/dynvale_link/client/sealed_password.hpp"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base64.hpp"
#include "utf8.hpp"

namespace korvane::dynvale_client {
namespace {

constexpr std::array<std::string_view, 6> kSealingErrorNames = {"Random",  "Algorithm", "Encoding",
                                                                "WeakKey", "Decrypt",   "NotText"};
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const auto* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

Pkey x25519_private(const protocol::SecretBytes& private_key) {
  if (private_key.size() != kDeviceKeyBytes) return nullptr;
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(private_key.expose().view()),
                                           kDeviceKeyBytes));
}

bool hmac_sha256(std::span<const std::uint8_t> key, std::string_view message, Key32& out) {
  const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return false;
  const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(mac.get()));
  if (!context) return false;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  std::size_t length = 0;
  return EVP_MAC_init(context.get(), key.data(), key.size(), params) == 1 &&
         EVP_MAC_update(context.get(), bytes_of(message), message.size()) == 1 &&
         EVP_MAC_final(context.get(), out.data(), &length, out.size()) == 1 && length == out.size();
}

// X25519(private, peer) into `shared`; false when the agreement fails, which OpenSSL also
// reports for an all-zero result (a small-order peer key).
bool x25519_agree(EVP_PKEY* own, std::string_view peer_public, Key32& shared) {
  const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes_of(peer_public), peer_public.size()));
  if (!peer) return false;
  const std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new(own, nullptr));
  std::size_t length = shared.size();
  return context && EVP_PKEY_derive_init(context.get()) == 1 && EVP_PKEY_derive_set_peer(context.get(), peer.get()) == 1 &&
         EVP_PKEY_derive(context.get(), shared.data(), &length) == 1 && length == shared.size();
}

bool all_zero(const Key32& bytes) {
  std::uint8_t any = 0;
  for (const std::uint8_t b : bytes) any |= b;
  return any == 0;
}

// AES-256-GCM: the ciphertext's last 16 bytes are the tag. The key is wiped once the cipher
// holds it, whatever follows.
std::expected<protocol::SecretBytes, SealingError> decrypt(Key32& key, std::string_view nonce, std::string_view sealed,
                                                           std::string_view associated_data) {
  const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  const bool ready = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                     EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
                     EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) == 1;
  wipe_secret32(key);
  if (!ready || sealed.size() < kTagBytes) return std::unexpected(SealingError::Decrypt);
  const std::string_view body = sealed.substr(0, sealed.size() - kTagBytes);
  std::string tag(sealed.substr(body.size()));
  int length = 0;
  if (EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(associated_data),
                        static_cast<int>(associated_data.size())) != 1) {
    return std::unexpected(SealingError::Decrypt);
  }
  bool ok = true;
  auto plain = protocol::SecretBytes::build(body.size(), [&](std::span<char> out) {
    int written = 0;
    ok = EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written, bytes_of(body),
                           static_cast<int>(body.size())) == 1 &&
         static_cast<std::size_t>(written) == body.size() &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
         EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &written) == 1;
  });
  if (!ok) return std::unexpected(SealingError::Decrypt);
  return plain;
}

}  // namespace

const json::RecordSpec& record_spec(const SealedPassword*) {
  static constexpr std::array kFields = {
      json::field<&SealedPassword::alg>("alg"),
      json::field<&SealedPassword::ephemeral_public_key>("ephemeral_public_key"),
      json::field<&SealedPassword::nonce>("nonce"),
      json::field<&SealedPassword::ciphertext>("ciphertext"),
  };
  static constexpr json::RecordSpec kSpec{"SealedPassword", json::UnknownKeys::skip, kFields};
  return kSpec;
}

std::string_view sealing_error_name(SealingError error) {
  return kSealingErrorNames[static_cast<std::size_t>(error)];
}

void wipe_secret32(Key32& buffer) { OPENSSL_cleanse(buffer.data(), buffer.size()); }

std::optional<std::string> x25519_public_key(const protocol::SecretBytes& private_key) {
  const Pkey key = x25519_private(private_key);
  if (!key) return std::nullopt;
  std::string public_key(kDeviceKeyBytes, '\0');
  std::size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length) != 1 ||
      length != kDeviceKeyBytes) {
    return std::nullopt;
  }
  return public_key;
}

std::expected<DeviceKeyPair, SealingError> generate_device_key_pair() {
  bool drawn = false;
  auto private_key = protocol::SecretBytes::build(kDeviceKeyBytes, [&](std::span<char> out) {
    drawn = RAND_priv_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size())) == 1;
  });
  if (!drawn) return std::unexpected(SealingError::Random);
  auto public_key = x25519_public_key(private_key);
  if (!public_key) return std::unexpected(SealingError::Random);
  return DeviceKeyPair{std::move(private_key), std::move(*public_key)};
}

std::expected<std::string, SealingError> decode_base64url_lenient(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  auto bytes = encoding::decode_base64url(text);
  if (!bytes) return std::unexpected(SealingError::Encoding);
  return std::move(*bytes);
}

bool hkdf_sha256_extract(std::string_view input_keying_material, Key32& prk) {
  static constexpr std::array<std::uint8_t, 32> kZeroSalt{};
  return hmac_sha256(kZeroSalt, input_keying_material, prk);
}

bool hkdf_sha256_expand_block(const Key32& prk, std::string_view info, Key32& out) {
  std::string message;
  message.reserve(info.size() + 1);
  message.append(info).push_back('\x01');
  return hmac_sha256(prk, message, out);
}

std::expected<protocol::SecretBytes, SealingError> open_sealed_password(const protocol::SecretBytes& private_key,
                                                                        const SealedPassword& envelope,
                                                                        std::string_view associated_data) {
  if (envelope.alg != kSealedPasswordAlgorithm) return std::unexpected(SealingError::Algorithm);
  const auto ephemeral = encoding::decode_base64url(envelope.ephemeral_public_key);
  if (!ephemeral || ephemeral->size() != kDeviceKeyBytes) return std::unexpected(SealingError::Encoding);
  const auto nonce = encoding::decode_base64url(envelope.nonce);
  if (!nonce || nonce->size() != kNonceBytes) return std::unexpected(SealingError::Encoding);
  const auto ciphertext = decode_base64url_lenient(envelope.ciphertext);
  if (!ciphertext) return std::unexpected(ciphertext.error());

  const Pkey own = x25519_private(private_key);
  if (!own) return std::unexpected(SealingError::Decrypt);
  Key32 shared{};
  const bool agreed = x25519_agree(own.get(), *ephemeral, shared);
  if (!agreed || all_zero(shared)) {
    wipe_secret32(shared);
    return std::unexpected(SealingError::WeakKey);
  }
  const auto device_public = x25519_public_key(private_key);
  if (!device_public) {
    wipe_secret32(shared);
    return std::unexpected(SealingError::Decrypt);
  }
  std::string info;
  info.reserve(kSealedPasswordLabel.size() + 2 * kDeviceKeyBytes);
  info.append(kSealedPasswordLabel).append(*ephemeral).append(*device_public);

  Key32 prk{};
  Key32 key{};
  const bool derived =
      hkdf_sha256_extract(std::string_view(reinterpret_cast<const char*>(shared.data()), shared.size()), prk) &&
      hkdf_sha256_expand_block(prk, info, key);
  wipe_secret32(shared);
  wipe_secret32(prk);
  if (!derived) {
    wipe_secret32(key);
    return std::unexpected(SealingError::Decrypt);
  }
  auto password = decrypt(key, *nonce, *ciphertext, associated_data);
  if (!password) return password;
  if (!encoding::is_valid_utf8(password->expose().view())) return std::unexpected(SealingError::NotText);
  return password;
}

}  // namespace korvane::dynvale_client
