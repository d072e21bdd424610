#pragma once
// The device key pair of a registration and the sealed password the service hands back: an
// X25519 agreement with the service's one-time key, HKDF-SHA256 over the two public keys, and
// AES-256-GCM with the registration id as associated data. Pure; any thread. Key material lives
// in SecretBytes or is wiped before it is dropped.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.hpp"
#include "secret.hpp"

namespace korvane::dynvale_client {

inline constexpr std::string_view kSealedPasswordAlgorithm = "X25519-HKDF-SHA256-AES256GCM";
// The label both sides put first in the key derivation's info.
inline constexpr std::string_view kSealedPasswordLabel = "Dynvale Korvane sealed password v1";
inline constexpr std::size_t kDeviceKeyBytes = 32;

struct SealedPassword {
  std::string alg;
  std::string ephemeral_public_key;
  std::string nonce;
  std::string ciphertext;
  friend bool operator==(const SealedPassword&, const SealedPassword&) = default;
};
const json::RecordSpec& record_spec(const SealedPassword*);

// In the order the opening checks them.
enum class SealingError : std::uint8_t { Random, Algorithm, Encoding, WeakKey, Decrypt, NotText };
std::string_view sealing_error_name(SealingError error);

struct DeviceKeyPair {
  protocol::SecretBytes private_key;  // 32 random bytes, an X25519 scalar
  std::string public_key;             // 32 bytes
};

// 32 bytes of the secure random source and their X25519 public key; Random when either fails.
[[nodiscard]] std::expected<DeviceKeyPair, SealingError> generate_device_key_pair();
// X25519 of the private key and the base point; none for a key that is not 32 bytes.
[[nodiscard]] std::optional<std::string> x25519_public_key(const protocol::SecretBytes& private_key);

// Removes trailing "=" and reads URL-safe Base64 without padding; Encoding when malformed.
[[nodiscard]] std::expected<std::string, SealingError> decode_base64url_lenient(std::string_view text);

// The HKDF-SHA256 steps without salt: the pseudo-random key of the input, and its one 32-byte
// expansion block for `info`.
using Key32 = std::array<std::uint8_t, 32>;
[[nodiscard]] bool hkdf_sha256_extract(std::string_view input_keying_material, Key32& prk);
[[nodiscard]] bool hkdf_sha256_expand_block(const Key32& prk, std::string_view info, Key32& out);
void wipe_secret32(Key32& buffer);

// The password in the envelope, opened with the device's private key for the registration
// whose id is `associated_data`; the first failing check in the order of SealingError.
[[nodiscard]] std::expected<protocol::SecretBytes, SealingError> open_sealed_password(
    const protocol::SecretBytes& private_key, const SealedPassword& envelope, std::string_view associated_data);

}  // namespace korvane::dynvale_client
