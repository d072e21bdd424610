#include "persistence/generated_password_settings.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "persistence/application_secret.hpp"
#include "persistence/ban_store_transaction.hpp"
#include "persistence/sealed_value.hpp"
#include "persistence/statement.hpp"
#include "persistence/store_error.hpp"

namespace korvane::persistence {

namespace {

constexpr std::string_view kSelectSecret =
    "SELECT secret_ciphertext FROM generated_password_settings WHERE singleton = 1";
constexpr std::string_view kInsertRow =
    "INSERT INTO generated_password_settings (singleton, enabled, mark_consented, "
    "secret_ciphertext, updated_at) VALUES (1, ?1, 0, ?2, unixepoch())";
constexpr std::string_view kSelectEnabled =
    "SELECT enabled FROM generated_password_settings WHERE singleton = 1";
constexpr std::string_view kSelectExists =
    "SELECT 1 FROM generated_password_settings WHERE singleton = 1";
constexpr std::string_view kUpdateEnabled =
    "UPDATE generated_password_settings SET enabled = ?1, updated_at = unixepoch() WHERE "
    "singleton = 1";
constexpr std::string_view kUpdateSecret =
    "UPDATE generated_password_settings SET secret_ciphertext = ?1, updated_at = unixepoch() "
    "WHERE singleton = 1";

std::expected<Blob, SqliteError> read_blob_column(const Row& row) { return row.blob(0); }

// The stored secret opened under the key: too short or refused is InvalidCiphertext.
std::expected<protocol::SecretBytes, StoreError> open_stored_secret(const ApplicationKey& key,
                                                                    const Blob& sealed) {
  if (sealed.size() < kSealedNonceBytes) {
    return std::unexpected(StoreError(StoreErrorKind::InvalidCiphertext));
  }
  auto opened = open_with_application_key(key, std::span<const std::uint8_t>(sealed));
  if (!opened) return std::unexpected(StoreError(StoreErrorKind::InvalidCiphertext));
  return std::move(*opened);
}

// A fresh random secret sealed under the key. A failing random source stores nothing.
std::expected<std::pair<protocol::SecretBytes, SealedValue>, StoreError> new_sealed_secret(
    const ApplicationKey& key) {
  std::array<unsigned char, kGeneratedPasswordSecretBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(StoreError(StoreErrorKind::Encryption));
  }
  protocol::SecretBytes secret =
      cleansed_secret(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  auto sealed = seal_with_application_key(key, secret);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return std::pair(std::move(secret), std::move(*sealed));
}

}  // namespace

std::expected<protocol::SecretBytes, StoreError> load_or_create_generated_password_secret(
    const MainDatabase& database) {
  auto key = load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  auto connection = configure_connection(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = StoreTransaction::begin(*connection, kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));

  auto stored = absent_when_no_row(query_single_row(*connection, kSelectSecret, {}, read_blob_column));
  if (!stored) return std::unexpected(std::move(stored.error()));
  protocol::SecretBytes secret;
  if (*stored) {
    auto opened = open_stored_secret(*key, **stored);
    if (!opened) return std::unexpected(std::move(opened.error()));
    secret = std::move(*opened);
  } else {
    auto created = new_sealed_secret(*key);
    if (!created) return std::unexpected(std::move(created.error()));
    auto inserted =
        execute_statement(*connection, kInsertRow, {SqlValue(1), created->second.view()});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    secret = std::move(created->first);
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  if (secret.size() != kGeneratedPasswordSecretBytes) {
    return std::unexpected(StoreError(StoreErrorKind::InvalidStoredSecret));
  }
  return secret;
}

std::expected<bool, StoreError> generated_passwords_enabled(const MainDatabase& database) {
  auto connection = configure_connection(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto enabled =
      absent_when_no_row(query_single_row(*connection, kSelectEnabled, {}, read_integer_column));
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  // Until the row exists generated passwords count as enabled.
  return !*enabled || **enabled != 0;
}

std::expected<bool, StoreError> generated_password_settings_exist(const MainDatabase& database) {
  auto connection = configure_connection(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto row =
      absent_when_no_row(query_single_row(*connection, kSelectExists, {}, read_integer_column));
  if (!row) return std::unexpected(std::move(row.error()));
  return row->has_value();
}

std::expected<void, StoreError> set_generated_passwords_enabled(const MainDatabase& database,
                                                                bool enabled) {
  if (auto ensured = load_or_create_generated_password_secret(database); !ensured) {
    return std::unexpected(std::move(ensured.error()));
  }
  auto connection = configure_connection(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // The changed-row count is not looked at: the row was ensured above.
  auto updated = execute_statement(*connection, kUpdateEnabled, {SqlValue(enabled ? 1 : 0)});
  if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
  return {};
}

std::expected<void, StoreError> replace_generated_password_secret(
    const MainDatabase& database, std::span<const std::uint8_t> secret) {
  if (secret.size() != kGeneratedPasswordSecretBytes) {
    return std::unexpected(StoreError(StoreErrorKind::InvalidStoredSecret));
  }
  if (auto ensured = load_or_create_generated_password_secret(database); !ensured) {
    return std::unexpected(std::move(ensured.error()));
  }
  auto key = load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  auto sealed = seal_with_application_key(*key, secret);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto connection = configure_connection(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto updated = execute_statement(*connection, kUpdateSecret, {sealed->view()});
  if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
  return {};
}

}  // namespace korvane::persistence
