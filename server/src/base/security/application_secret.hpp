#pragma once
// The application key: 32 random bytes that the server makes on first use and keeps in
// main.sqlite (application_secrets), under which every secret at rest is sealed. Any store
// operation that seals or opens values loads it once, on the blocking pool; nothing caches it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::security {

// The name of the key's row in application_secrets.
inline constexpr std::string_view kApplicationKeyName = "trmnqekqgmh-dnyxvw-d0";
inline constexpr std::size_t kApplicationKeyBytes = 32;

// The AES-256-GCM key in memory. It cannot be copied, and every copy of the key bytes it held is
// overwritten with zeros when it is moved from or dropped.
class ApplicationKey {
 public:
  // Exactly 32 bytes make a key; any other length gives none.
  static std::optional<ApplicationKey> from_bytes(std::span<const std::uint8_t> bytes);

  ApplicationKey(ApplicationKey&& other) noexcept;
  ApplicationKey& operator=(ApplicationKey&& other) noexcept;
  ApplicationKey(const ApplicationKey&) = delete;
  ApplicationKey& operator=(const ApplicationKey&) = delete;
  ~ApplicationKey();

  // For the cipher only; never log or store what this shows.
  std::span<const std::uint8_t, kApplicationKeyBytes> expose() const { return bytes_; }

 private:
  ApplicationKey() = default;
  std::array<std::uint8_t, kApplicationKeyBytes> bytes_{};
};

// Reads the key row on a new configured connection, or, when there is none, creates it: inside
// BEGIN IMMEDIATE it looks again (another thread or process may have won) and otherwise inserts
// 32 bytes from the secure random source. Any number of threads may call it at once; exactly
// one row is ever created. A stored secret of another length than 32 is InvalidStoredSecret (the
// row is left as it is); a random source that fails is Encryption, with nothing stored; SQLite
// failures are Storage, after a rollback.
[[nodiscard]] std::expected<ApplicationKey, db::StoreError> load_or_create_application_secret(
    const db::MainDatabase& database);

}  // namespace korvane::security
