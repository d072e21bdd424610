#include "settings/smtp/smtp_password.hpp"

#include <string_view>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::smtp_settings_store {

namespace {

using db::StoreError;
using db::StoreErrorKind;

constexpr std::string_view kSelectPassword =
    "SELECT password_ciphertext FROM smtp_settings WHERE singleton = 1";

[[nodiscard]] std::expected<std::optional<db::Blob>, db::SqliteError>
read_password(const db::Row& row) {
  return row.optional_blob(0);
}

}  // namespace

std::expected<std::optional<protocol::SecretBytes>, StoreError> load_smtp_password(
    const db::MainDatabase& database) {
  auto stored = [&]() -> std::expected<std::optional<std::optional<db::Blob>>, StoreError> {
    auto connection = database.reader();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return db::absent_when_no_row(
        db::query_single_row(*connection, kSelectPassword, {}, read_password));
  }();
  if (!stored) return std::unexpected(std::move(stored.error()));
  // No row, or a row without a password.
  if (!*stored || !**stored) return std::optional<protocol::SecretBytes>();
  const db::Blob& sealed = ***stored;

  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  if (sealed.size() < security::kSealedNonceBytes) {
    return std::unexpected(StoreError(StoreErrorKind::InvalidCiphertext));
  }
  auto opened = security::open_with_application_key(*key, std::span<const std::uint8_t>(sealed));
  if (!opened) return std::unexpected(StoreError(StoreErrorKind::InvalidCiphertext));
  return std::optional<protocol::SecretBytes>(std::move(*opened));
}

}  // namespace korvane::smtp_settings_store
