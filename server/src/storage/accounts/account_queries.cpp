#include "storage/accounts/account_queries.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kFindUserIdByKey = "SELECT id FROM users WHERE username_key = ?1";
constexpr std::string_view kReadRecoveryEmail =
    "SELECT address FROM account_recovery_emails WHERE user_id = ?1";
constexpr std::string_view kReadAccountPresence =
    "SELECT users.id, registration_presence.present, users.level, users.password_kind FROM users "
    "JOIN registration_presence ON registration_presence.user_id = users.id WHERE "
    "users.username_key = ?1";
constexpr std::string_view kReadLoginCredentials =
    "SELECT users.password_hash, users.password_kind, user_link_sync.credential_encoding FROM "
    "users JOIN registration_presence ON registration_presence.user_id = users.id JOIN "
    "user_link_sync ON user_link_sync.user_id = users.id WHERE users.id = ?1 AND "
    "registration_presence.present = 1";
constexpr std::string_view kReadLinkSyncAccount = R"sql(
    SELECT users.id, users.username, user_link_sync.password_ciphertext, users.password_kind,
           user_link_sync.credential_encoding, users.level, user_link_sync.downloads,
           user_link_sync.uploads, user_link_sync.last_ipv4, user_link_sync.last_seen,
           user_link_sync.state_bits, user_link_sync.created, user_link_sync.created_by,
           user_link_sync.last_set_by, registration_presence.present
    FROM users JOIN user_link_sync ON user_link_sync.user_id = users.id
    JOIN registration_presence ON registration_presence.user_id = users.id
    WHERE users.username_key = ?1)sql";
constexpr std::string_view kCountRegisteredUsersBelowLevel =
    "SELECT COUNT(*) FROM users JOIN registration_presence ON registration_presence.user_id = "
    "users.id WHERE registration_presence.present = 1 AND users.level < ?1";

}  // namespace

std::expected<db::Blob, db::SqliteError> find_user_id_by_key(db::Connection& connection,
                                                             std::string_view name_key) {
  return db::query_single_row(connection, kFindUserIdByKey, {name_key},
                              [](const db::Row& row) { return row.blob(0); });
}

std::expected<std::string, db::SqliteError> read_recovery_email_address(db::Connection& connection,
                                                                        db::BlobView user_id) {
  return db::query_single_row(connection, kReadRecoveryEmail, {user_id}, db::read_text_column);
}

std::expected<AccountPresence, db::SqliteError> read_account_presence_by_key(
    db::Connection& connection, std::string_view name_key) {
  return db::query_single_row(
      connection, kReadAccountPresence, {name_key},
      [](const db::Row& row) -> std::expected<AccountPresence, db::SqliteError> {
        AccountPresence presence;
        auto id = row.blob(0);
        if (!id) return std::unexpected(id.error());
        auto present = row.boolean(1);
        if (!present) return std::unexpected(present.error());
        auto level = row.integer(2);
        if (!level) return std::unexpected(level.error());
        auto kind = row.text(3);
        if (!kind) return std::unexpected(kind.error());
        presence.id = std::move(*id);
        presence.present = *present;
        presence.level = *level;
        presence.password_kind = std::move(*kind);
        return presence;
      });
}

std::expected<LoginCredentials, db::SqliteError> read_login_credentials(db::Connection& connection,
                                                                        db::BlobView user_id) {
  return db::
      query_single_row(
          connection, kReadLoginCredentials, {user_id},
          [](const db::Row&
                 row) -> std::
                          expected<LoginCredentials, db::SqliteError> {
                            LoginCredentials credentials;
                            for (auto [column, field] :
                                 {std::pair{0, &LoginCredentials::password_hash},
                                  std::pair{1, &LoginCredentials::password_kind},
                                  std::pair{2, &LoginCredentials::credential_encoding}}) {
                              auto text = row.text(column);
                              if (!text) return std::unexpected(text.error());
                              credentials.*field = std::move(*text);
                            }
                            return credentials;
                          });
}

std::expected<LinkSyncAccountRow, db::SqliteError> read_link_sync_columns(const db::Row& row) {
  using TextColumn = std::pair<int, std::string LinkSyncAccountRow::*>;
  using IntegerColumn = std::pair<int, std::int64_t LinkSyncAccountRow::*>;
  LinkSyncAccountRow account;
  auto id = row.blob(0);
  if (!id) return std::unexpected(id.error());
  account.id = std::move(*id);
  auto ciphertext = row.optional_blob(2);
  if (!ciphertext) return std::unexpected(ciphertext.error());
  account.password_ciphertext = std::move(*ciphertext);
  for (auto [column, field] : {TextColumn{1, &LinkSyncAccountRow::username},
                               TextColumn{3, &LinkSyncAccountRow::password_kind},
                               TextColumn{4, &LinkSyncAccountRow::credential_encoding},
                               TextColumn{12, &LinkSyncAccountRow::created_by},
                               TextColumn{13, &LinkSyncAccountRow::last_set_by}}) {
    auto text = row.text(column);
    if (!text) return std::unexpected(text.error());
    account.*field = std::move(*text);
  }
  for (auto [column, field] : {IntegerColumn{5, &LinkSyncAccountRow::level},
                               IntegerColumn{6, &LinkSyncAccountRow::downloads},
                               IntegerColumn{7, &LinkSyncAccountRow::uploads},
                               IntegerColumn{8, &LinkSyncAccountRow::last_ipv4},
                               IntegerColumn{9, &LinkSyncAccountRow::last_seen},
                               IntegerColumn{10, &LinkSyncAccountRow::state_bits},
                               IntegerColumn{11, &LinkSyncAccountRow::created}}) {
    auto value = row.integer(column);
    if (!value) return std::unexpected(value.error());
    account.*field = *value;
  }
  return account;
}

std::expected<LinkSyncAccountRow, db::SqliteError> read_link_sync_account(
    db::Connection& connection, std::string_view name_key) {
  return db::query_single_row(
      connection, kReadLinkSyncAccount, {name_key},
      [](const db::Row& row) -> std::expected<LinkSyncAccountRow, db::SqliteError> {
        auto account = read_link_sync_columns(row);
        if (!account) return account;
        auto present = row.integer(14);
        if (!present) return std::unexpected(present.error());
        account->present = *present;
        return account;
      });
}

std::expected<std::int64_t, db::SqliteError> count_registered_users_below_level(
    db::Connection& connection, std::int64_t level) {
  return db::query_single_row(connection, kCountRegisteredUsersBelowLevel, {level},
                              db::read_integer_column);
}

}  // namespace korvane::accounts
