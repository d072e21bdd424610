#include "storage/accounts/credentials/generated_password_settings.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"
#include "name_key.hpp"

namespace korvane::accounts {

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

[[nodiscard]] std::expected<db::Blob, db::SqliteError> read_blob_column(const db::Row& row) {
  return row.blob(0);
}

// The stored secret opened under the key: too short or refused is InvalidCiphertext.
[[nodiscard]] std::expected<protocol::SecretBytes, db::StoreError> open_stored_secret(
    const security::ApplicationKey& key, const db::Blob& sealed) {
  if (sealed.size() < security::kSealedNonceBytes) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidCiphertext));
  }
  auto opened = security::open_with_application_key(key, std::span<const std::uint8_t>(sealed));
  if (!opened) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidCiphertext));
  return std::move(*opened);
}

// A fresh random secret sealed under the key. A failing random source stores nothing.
[[nodiscard]] std::expected<std::pair<protocol::SecretBytes, security::SealedValue>, db::StoreError>
new_sealed_secret(const security::ApplicationKey& key) {
  std::array<unsigned char, kGeneratedPasswordSecretBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::Encryption));
  }
  protocol::SecretBytes secret = security::cleansed_secret(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  auto sealed = security::seal_with_application_key(key, secret);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return std::pair(std::move(secret), std::move(*sealed));
}

}  // namespace

std::expected<protocol::SecretBytes, db::StoreError> load_or_create_generated_password_secret(
    const db::MainDatabase& database) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));

  auto stored = db::absent_when_no_row(
      db::query_single_row(*connection, kSelectSecret, {}, read_blob_column));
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
        db::execute_statement(*connection, kInsertRow, {db::SqlValue(1), created->second.view()});
    if (!inserted) return std::unexpected(db::StoreError(std::move(inserted.error())));
    secret = std::move(created->first);
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  if (secret.size() != kGeneratedPasswordSecretBytes) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredSecret));
  }
  return secret;
}

std::expected<bool, db::StoreError> generated_passwords_enabled(const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto enabled = db::absent_when_no_row(
      db::query_single_row(*connection, kSelectEnabled, {}, db::read_integer_column));
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  // Until the row exists generated passwords count as enabled.
  return !*enabled || **enabled != 0;
}

std::expected<bool, db::StoreError> generated_password_settings_exist(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto row = db::absent_when_no_row(
      db::query_single_row(*connection, kSelectExists, {}, db::read_integer_column));
  if (!row) return std::unexpected(std::move(row.error()));
  return row->has_value();
}

std::expected<void, db::StoreError> set_generated_passwords_enabled(
    const db::MainDatabase& database, bool enabled) {
  if (auto ensured = load_or_create_generated_password_secret(database); !ensured) {
    return std::unexpected(std::move(ensured.error()));
  }
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // The changed-row count is not looked at: the row was ensured above.
  auto updated =
      db::execute_statement(*connection, kUpdateEnabled, {db::SqlValue(enabled ? 1 : 0)});
  if (!updated) return std::unexpected(db::StoreError(std::move(updated.error())));
  return {};
}

std::expected<void, db::StoreError> replace_generated_password_secret(
    const db::MainDatabase& database, std::span<const std::uint8_t> secret) {
  if (secret.size() != kGeneratedPasswordSecretBytes) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredSecret));
  }
  if (auto ensured = load_or_create_generated_password_secret(database); !ensured) {
    return std::unexpected(std::move(ensured.error()));
  }
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  auto sealed = security::seal_with_application_key(*key, secret);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto updated = db::execute_statement(*connection, kUpdateSecret, {sealed->view()});
  if (!updated) return std::unexpected(db::StoreError(std::move(updated.error())));
  return {};
}

namespace {

// 36 characters and a NUL byte.
constexpr std::string_view kSecretLabel{"korvane:generated-password-secret-v1\0", 37};
// 29 characters and a NUL byte.
constexpr std::string_view kPasswordLabel{"korvane:generated-password-v1\0", 30};
static_assert(kSecretLabel.size() == 37 && kPasswordLabel.size() == 30);
constexpr unsigned kPasswordBlocks = 255;

}  // namespace

std::expected<protocol::SecretBytes, db::StoreError> derive_password_secret(std::string_view secret_text) {
  bool done = false;
  auto secret = protocol::SecretBytes::build(SHA256_DIGEST_LENGTH, [&](std::span<char> out) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned length = 0;
    done = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), kSecretLabel.data(), kSecretLabel.size()) == 1 &&
           EVP_DigestUpdate(context.get(), secret_text.data(), secret_text.size()) == 1 &&
           EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length) == 1 &&
           length == out.size();
  });
  if (!done) return std::unexpected(db::StoreError(db::StoreErrorKind::Encryption));
  return secret;
}

std::expected<protocol::SecretBytes, db::StoreError> generate_password(std::span<const std::uint8_t> secret,
                                                                      std::string_view user_name) {
  std::string message(kPasswordLabel);
  message += encoding::lowercase_chars(user_name);
  const std::size_t base = message.size();
  std::string password;
  for (unsigned block = 0; block < kPasswordBlocks && password.size() < kGeneratedPasswordLength; ++block) {
    message.resize(base);
    if (block > 0) message.push_back(static_cast<char>(block));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length) ==
        nullptr) {
      OPENSSL_cleanse(password.data(), password.size());
      return std::unexpected(db::StoreError(db::StoreErrorKind::Encryption));
    }
    for (unsigned at = 0; at < length && password.size() < kGeneratedPasswordLength; ++at) {
      if (digest[at] < kPasswordAlphabetBytes) {
        password.push_back(kPasswordAlphabet[digest[at] % kPasswordAlphabet.size()]);
      }
    }
    OPENSSL_cleanse(digest.data(), digest.size());
  }
  password.resize(kGeneratedPasswordLength, 'a');
  return protocol::SecretBytes::take_from(password);
}

}  // namespace korvane::accounts
