#include "links/persistence/link_sync_credentials.hpp"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/security/password_hash.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::server_link_persistence {
namespace {

constexpr std::string_view kStoredLinkCredentials =
    "SELECT users.username_key, users.password_hash, user_link_sync.password_ciphertext FROM "
    "users JOIN user_link_sync ON user_link_sync.user_id = users.id WHERE "
    "user_link_sync.credential_encoding = 'slavanap_encoded' AND "
    "user_link_sync.password_ciphertext IS NOT NULL";

struct StoredRow {
  std::string name_key;
  StoredCredential credential;
};

std::expected<StoredRow, db::SqliteError> read_stored_row(const db::Row& row) {
  auto key = row.text(0);
  if (!key) return std::unexpected(std::move(key.error()));
  auto hash = row.text(1);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto sealed = row.blob(2);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return StoredRow{std::move(*key), {std::move(*hash), std::move(*sealed)}};
}

}  // namespace

std::expected<StoredCredentials, db::StoreError> read_stored_credentials(
    const db::MainDatabase& database, const std::unordered_map<std::string, std::size_t>& kept) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = db::query_rows(*connection, kStoredLinkCredentials, {}, read_stored_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  StoredCredentials stored;
  for (StoredRow& row : *rows) {
    if (kept.contains(row.name_key)) stored.emplace(std::move(row.name_key), std::move(row.credential));
  }
  return stored;
}

std::optional<std::string> reusable_hash(const security::ApplicationKey& key,
                                         const StoredCredentials& stored,
                                         const std::string& name_key,
                                         const protocol::SecretBytes& credential) {
  const auto found = stored.find(name_key);
  if (found == stored.end()) return std::nullopt;
  auto opened = security::open_with_application_key(
      key, std::span<const std::uint8_t>(found->second.sealed));
  if (!opened || !security::secrets_equal(*opened, credential)) return std::nullopt;
  if (!security::parse_password_hash(found->second.password_hash)) return std::nullopt;
  return found->second.password_hash;
}

}  // namespace korvane::server_link_persistence
