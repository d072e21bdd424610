#pragma once
// Sealed values: secrets at rest (link passwords, guild keys, the SMTP password, generated-password
// secrets ...) encrypted and authenticated under the application key, and the constant-time
// comparison of secrets. Pure and thread-safe; the stores seal and open inside their operations.
//
// Stored layout: a 12-byte random nonce, the AES-256-GCM ciphertext (as long as the plaintext)
// and the 16-byte tag; no associated data. A sealed value is always plaintext length + 28 bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "secret.hpp"
#include "base/security/application_secret.hpp"

namespace korvane::security {

inline constexpr std::size_t kSealedNonceBytes = 12;
inline constexpr std::size_t kSealedTagBytes = 16;
inline constexpr std::size_t kSealedOverheadBytes = kSealedNonceBytes + kSealedTagBytes;
// The longest plaintext that is sealed (2^36 bytes).
inline constexpr std::uint64_t kMaxSealedPlaintextBytes = std::uint64_t{1} << 36;

// The bytes of a sealed value, as a `_ciphertext` BLOB column holds them. Only sealing makes one
// from a secret, so a column meant for a sealed value cannot be handed plaintext by mistake.
class SealedValue {
 public:
  // A value read back from a column (not checked until it is opened).
  static SealedValue from_stored(db::Blob bytes) { return SealedValue(std::move(bytes)); }

  const db::Blob& bytes() const { return bytes_; }
  // For binding as a BLOB parameter.
  db::BlobView view() const { return db::BlobView{bytes_}; }

  friend bool operator==(const SealedValue&, const SealedValue&) = default;

 private:
  friend std::expected<SealedValue, db::StoreError> seal_with_application_key(
      const ApplicationKey& key, std::span<const std::uint8_t> plaintext);
  explicit SealedValue(db::Blob bytes) : bytes_(std::move(bytes)) {}
  db::Blob bytes_;
};

// A fresh random nonce per call, then AES-256-GCM. A plaintext above 2^36 bytes or a failing
// random source or cipher is Encryption.
[[nodiscard]] std::expected<SealedValue, db::StoreError> seal_with_application_key(
    const ApplicationKey& key, std::span<const std::uint8_t> plaintext);
[[nodiscard]] std::expected<SealedValue, db::StoreError> seal_with_application_key(const ApplicationKey& key,
                                                                     std::string_view plaintext);
[[nodiscard]] std::expected<SealedValue, db::StoreError> seal_with_application_key(
    const ApplicationKey& key, const protocol::SecretBytes& plaintext);

// The plaintext of a sealed value, decrypted into the secret's own buffer. Shorter
// than 28 bytes, altered in any bit, or sealed under another key: InvalidCiphertext.
[[nodiscard]] std::expected<protocol::SecretBytes, db::StoreError> open_with_application_key(
    const ApplicationKey& key, std::span<const std::uint8_t> sealed);
[[nodiscard]] inline std::expected<protocol::SecretBytes, db::StoreError> open_with_application_key(
    const ApplicationKey& key, const SealedValue& sealed) {
  return open_with_application_key(key, std::span<const std::uint8_t>(sealed.bytes()));
}

// Whether two secrets are equal, in time that depends on their lengths only. Use it wherever a
// secret or a credential derived from one is compared with a stored or received one.
bool secrets_equal(std::string_view a, std::string_view b);
inline bool secrets_equal(const protocol::SecretBytes& a, const protocol::SecretBytes& b) {
  return secrets_equal(a.expose().view(), b.expose().view());
}

// A secret owning a copy of `bytes` (SecretBytes wipes its buffer when it is dropped).
protocol::SecretBytes cleansed_secret(std::string_view bytes);

}  // namespace korvane::security
