#include "smtp_settings_store/smtp_password.hpp"

#include <string_view>
#include <utility>

#include "persistence/application_secret.hpp"
#include "persistence/sealed_value.hpp"
#include "persistence/single_row_queries.hpp"
#include "persistence/statement.hpp"

namespace korvane::smtp_settings_store {

namespace {

using persistence::StoreError;
using persistence::StoreErrorKind;

constexpr std::string_view kSelectPassword =
    "SELECT password_ciphertext FROM smtp_settings WHERE singleton = 1";

[[nodiscard]] std::expected<std::optional<persistence::Blob>, persistence::SqliteError>
read_password(const persistence::Row& row) {
  return row.optional_blob(0);
}

}  // namespace

std::expected<std::optional<protocol::SecretBytes>, StoreError> load_smtp_password(
    const persistence::MainDatabase& database) {
  auto connection = persistence::configure_connection(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto stored = persistence::absent_when_no_row(
      persistence::query_single_row(*connection, kSelectPassword, {}, read_password));
  if (!stored) return std::unexpected(std::move(stored.error()));
  // No row, or a row without a password.
  if (!*stored || !**stored) return std::optional<protocol::SecretBytes>();
  const persistence::Blob& sealed = ***stored;

  auto key = persistence::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  if (sealed.size() < persistence::kSealedNonceBytes) {
    return std::unexpected(StoreError(StoreErrorKind::InvalidCiphertext));
  }
  auto opened = persistence::open_with_application_key(*key, std::span<const std::uint8_t>(sealed));
  if (!opened) return std::unexpected(StoreError(StoreErrorKind::InvalidCiphertext));
  return std::optional<protocol::SecretBytes>(std::move(*opened));
}

}  // namespace korvane::smtp_settings_store
