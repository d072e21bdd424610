#include "storage/accounts/credentials/credential_hardening.hpp"

#include <span>
#include <string_view>
#include <utility>

#include "storage/accounts/account_write.hpp"
#include "storage/db/statement.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/password_hash.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::accounts {
namespace {

// The GLOB only narrows the scan; the own form is decided by is_own_argon2id_hash.
constexpr std::string_view kQuickHashedLinkAccounts =
    "SELECT users.id, users.password_hash, user_link_sync.password_ciphertext FROM users JOIN "
    "user_link_sync ON user_link_sync.user_id = users.id WHERE "
    "user_link_sync.credential_encoding = 'slavanap_encoded' AND "
    "user_link_sync.password_ciphertext IS NOT NULL AND users.password_hash NOT GLOB "
    "'$argon2id$v=19$m=19456,t=2,p=1$*' AND users.id > ?1 ORDER BY users.id LIMIT ?2";
constexpr std::string_view kStoreHardenedHash =
    "UPDATE users SET password_hash = ?1 WHERE id = ?2 AND password_hash = ?3";

struct QuickHashedRow {
  db::Blob id;
  std::string password_hash;
  db::Blob sealed;
};

std::expected<QuickHashedRow, db::SqliteError> read_quick_hashed_row(const db::Row& row) {
  auto id = row.blob(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto hash = row.text(1);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto sealed = row.blob(2);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return QuickHashedRow{std::move(*id), std::move(*hash), std::move(*sealed)};
}

bool is_own_form(const std::string& hash) {
  const auto parsed = security::parse_password_hash(hash);
  return parsed && security::is_own_argon2id_hash(*parsed);
}

}  // namespace

std::expected<CredentialHardening, db::StoreError> hash_link_credentials_at_full_cost(
    const db::MainDatabase& database, const std::optional<AccountId>& after, std::size_t limit,
    const std::function<bool()>& stopped) {
  std::vector<QuickHashedRow> rows;
  {
    auto connection = database.reader();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // Every id is a BLOB, and any BLOB sorts after the empty one.
    const db::BlobView start = after ? account_id_blob(*after) : db::BlobView{};
    auto read = db::query_rows(*connection, kQuickHashedLinkAccounts,
                               {start, static_cast<std::int64_t>(limit)}, read_quick_hashed_row);
    if (!read) return std::unexpected(db::StoreError(std::move(read.error())));
    rows = std::move(*read);
  }
  CredentialHardening hardening;
  hardening.picked = rows.size();
  if (rows.empty()) return hardening;
  if (rows.size() == limit) {
    auto last = stored_account_id(rows.back().id);
    if (!last) return std::unexpected(std::move(last.error()));
    hardening.resume_after = *last;
  }
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  for (const QuickHashedRow& row : rows) {
    if (stopped && stopped()) {
      hardening.hashes.clear();
      return hardening;
    }
    if (is_own_form(row.password_hash)) continue;
    auto id = stored_account_id(row.id);
    if (!id) return std::unexpected(std::move(id.error()));
    auto credential =
        security::open_with_application_key(*key, std::span<const std::uint8_t>(row.sealed));
    if (!credential) continue;
    auto hash = security::hash_password(*credential);
    if (!hash) return std::unexpected(std::move(hash.error()));
    hardening.hashes.push_back(HardenedHash{*id, row.password_hash, std::move(*hash)});
  }
  return hardening;
}

std::expected<std::size_t, db::StoreError> store_hardened_hashes(
    const db::MainDatabase& database, const std::vector<HardenedHash>& hashes) {
  if (hashes.empty()) return std::size_t{0};
  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<std::size_t, db::StoreError> {
        std::size_t stored = 0;
        for (const HardenedHash& hash : hashes) {
          auto changed = db::execute_statement(
              connection, kStoreHardenedHash,
              {hash.full_hash, account_id_blob(hash.id), hash.read_hash});
          if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
          stored += static_cast<std::size_t>(*changed);
        }
        return stored;
      });
}

}  // namespace korvane::accounts
