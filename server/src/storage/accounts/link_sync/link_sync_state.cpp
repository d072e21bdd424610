#include "storage/accounts/link_sync/link_sync_state.hpp"

#include <limits>

#include "storage/accounts/account_write.hpp"
#include "storage/db/nullable_statement.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "name_key.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kSetCloakFlag =
    "UPDATE user_link_sync SET state_bits = (state_bits & ?1) | ?2 WHERE user_id = ?3 AND EXISTS "
    "(SELECT 1 FROM registration_presence WHERE registration_presence.user_id = "
    "user_link_sync.user_id AND registration_presence.present = 1)";
constexpr std::string_view kCompareAndSetMuzzle =
    "UPDATE user_link_sync SET state_bits = (state_bits & ?1) | ?2 WHERE user_id = ?3 AND "
    "(state_bits & ?4) = ?5 AND EXISTS (SELECT 1 FROM registration_presence WHERE "
    "registration_presence.user_id = user_link_sync.user_id AND registration_presence.present = "
    "1)";
constexpr std::string_view kReadStateBits =
    "SELECT state_bits FROM user_link_sync JOIN registration_presence ON "
    "registration_presence.user_id = user_link_sync.user_id WHERE user_link_sync.user_id = ?1 "
    "AND registration_presence.present = 1";
constexpr std::string_view kWriteStateBits =
    "UPDATE user_link_sync SET state_bits = ?1 WHERE user_id = ?2";
constexpr std::string_view kSaveWallopPreference =
    "INSERT INTO user_state (user_id, generic_wallop_preference) VALUES (?1, ?2) ON "
    "CONFLICT(user_id) DO UPDATE SET generic_wallop_preference = "
    "excluded.generic_wallop_preference";
constexpr std::string_view kRecordLoginAddress =
    "UPDATE user_link_sync SET last_ipv4 = COALESCE(?1, last_ipv4), last_ipv6 = COALESCE(?2, "
    "last_ipv6), last_seen = MAX(?3, last_seen) WHERE user_id = ?4";
constexpr std::string_view kSaveTransferTotals =
    "UPDATE user_link_sync SET downloads = ?1, uploads = ?2 WHERE user_id = ?3";
constexpr std::string_view kTouch =
    "UPDATE user_link_sync SET last_seen = MAX(unixepoch(), last_seen + 1) WHERE user_id = ?1 AND "
    "EXISTS (SELECT 1 FROM registration_presence WHERE registration_presence.user_id = ?1 AND "
    "registration_presence.present = 1)";
constexpr std::string_view kReadLinkSyncAccountById =
    "SELECT users.id, users.username, user_link_sync.password_ciphertext, users.password_kind, "
    "user_link_sync.credential_encoding, users.level, user_link_sync.downloads, "
    "user_link_sync.uploads, user_link_sync.last_ipv4, user_link_sync.last_seen, "
    "user_link_sync.state_bits, user_link_sync.created, user_link_sync.created_by, "
    "user_link_sync.last_set_by FROM users JOIN registration_presence ON "
    "registration_presence.user_id = users.id JOIN user_link_sync ON user_link_sync.user_id = "
    "users.id WHERE registration_presence.present = 1 AND users.id = ?1";
constexpr std::string_view kListLinkSyncAccounts =
    "SELECT users.id, users.username, user_link_sync.password_ciphertext, users.password_kind, "
    "user_link_sync.credential_encoding, users.level, user_link_sync.downloads, "
    "user_link_sync.uploads, user_link_sync.last_ipv4, user_link_sync.last_seen, "
    "user_link_sync.state_bits, user_link_sync.created, user_link_sync.created_by, "
    "user_link_sync.last_set_by FROM users JOIN registration_presence ON "
    "registration_presence.user_id = users.id JOIN user_link_sync ON user_link_sync.user_id = "
    "users.id WHERE registration_presence.present = 1 ORDER BY users.username_key LIMIT ?1";
constexpr std::string_view kListPointBalances = "SELECT user_id, balance FROM point_accounts";
constexpr std::string_view kReadLinkCredential =
    "SELECT users.id, user_link_sync.password_ciphertext, user_link_sync.credential_encoding "
    "FROM users JOIN user_link_sync ON user_link_sync.user_id = users.id JOIN "
    "registration_presence ON registration_presence.user_id = users.id WHERE "
    "users.username_key = ?1 AND registration_presence.present = 1";

constexpr std::int64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

// The 14 columns of the link-sync account SELECT (no presence column).
// The by-id and listing queries select present accounts only.
[[nodiscard]] std::expected<LinkSyncAccountRow, db::SqliteError> read_link_sync_row(const db::Row& row) {
  auto account = read_link_sync_columns(row);
  if (account) account->present = 1;
  return account;
}

[[nodiscard]] std::expected<std::optional<LinkSyncAccount>, db::StoreError> read_account_on(
    db::Connection& connection, const AccountId& id) {
  auto rows = db::query_rows(connection, kReadLinkSyncAccountById, {account_id_blob(id)}, read_link_sync_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  auto accounts = map_link_sync_account_rows(std::move(*rows));
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  if (accounts->empty()) return std::optional<LinkSyncAccount>();
  return std::optional<LinkSyncAccount>(std::move(accounts->front()));
}

// A single autocommit statement under the auth revision clock; returns its change count.
[[nodiscard]] std::expected<std::int64_t, db::StoreError> clocked_statement(
    const db::MainDatabase& database, std::string_view sql,
    std::initializer_list<db::SqlValue> values) {
  auto guard = db::begin_auth_revision(database);
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return db::as_store_result(db::execute_statement(*connection, sql, values));
}

}  // namespace

std::expected<LinkSyncAccount, db::StoreError> check_link_sync_account(LinkSyncAccountRow row) {
  auto id = stored_account_id(row.id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto encoding = parse_credential_encoding(row.credential_encoding);
  if (!encoding) return std::unexpected(std::move(encoding.error()));
  if (auto kind = check_kind_for_encoding(row.password_kind, *encoding); !kind) {
    return std::unexpected(std::move(kind.error()));
  }
  if (row.level < 0 || row.level > kMaxAccountLevel) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  for (const std::int64_t value : {row.downloads, row.uploads, row.last_ipv4, row.last_seen,
                                   row.state_bits, row.created}) {
    if (value < 0) return std::unexpected(db::invalid_schema());
  }
  LinkSyncAccount account;
  account.id = *id;
  account.username = std::move(row.username);
  account.level = static_cast<std::uint8_t>(row.level);
  account.password_ciphertext = std::move(row.password_ciphertext);
  account.slavanap_encoded = is_slavanap(*encoding);
  account.downloads = static_cast<std::uint64_t>(row.downloads);
  account.uploads = static_cast<std::uint64_t>(row.uploads);
  account.last_ipv4 = static_cast<std::uint64_t>(row.last_ipv4);
  account.last_seen = static_cast<std::uint64_t>(row.last_seen);
  account.state_bits = static_cast<std::uint64_t>(row.state_bits);
  account.created = static_cast<std::uint64_t>(row.created);
  account.created_by = std::move(row.created_by);
  account.last_set_by = std::move(row.last_set_by);
  return account;
}

std::expected<std::vector<LinkSyncAccount>, db::StoreError> map_link_sync_account_rows(
    std::vector<LinkSyncAccountRow> rows) {
  std::vector<LinkSyncAccount> accounts;
  accounts.reserve(rows.size());
  for (LinkSyncAccountRow& row : rows) {
    auto account = check_link_sync_account(std::move(row));
    if (!account) return std::unexpected(std::move(account.error()));
    accounts.push_back(std::move(*account));
  }
  return accounts;
}

std::expected<void, db::StoreError> set_account_cloak_flag(const db::MainDatabase& database,
                                                           const AccountId& id, bool cloaked) {
  auto changed = clocked_statement(database, kSetCloakFlag,
                                   {~static_cast<std::int64_t>(kCloakBit),
                                    cloaked ? static_cast<std::int64_t>(kCloakBit) : 0,
                                    account_id_blob(id)});
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed != 1) return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
  return {};
}

std::expected<bool, db::StoreError> compare_and_set_muzzle_flag(const db::MainDatabase& database,
                                                                const AccountId& id, bool expected,
                                                                bool muzzled) {
  auto changed = clocked_statement(
      database, kCompareAndSetMuzzle,
      {~static_cast<std::int64_t>(kMuzzleBit), muzzled ? 1 : 0, account_id_blob(id),
       static_cast<std::int64_t>(kMuzzleBit), expected ? 1 : 0});
  if (!changed) return std::unexpected(std::move(changed.error()));
  return *changed == 1;
}

std::expected<void, db::StoreError> save_user_mode_bits(const db::MainDatabase& database,
                                                        const AccountId& id,
                                                        std::uint64_t mode_bits,
                                                        bool wallop_hidden) {
  if ((mode_bits & ~kUserModeBits) != 0) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
        auto old = db::absent_when_no_row(db::query_single_row(
            connection, kReadStateBits, {account_id_blob(id)}, db::read_integer_column));
        if (!old) return std::unexpected(std::move(old.error()));
        if (!old->has_value())
          return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
        if (**old < 0)
          return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
        const std::uint64_t bits = mode_bits | (static_cast<std::uint64_t>(**old) & kKeptStateBits);
        auto written = db::execute_statement(
            connection, kWriteStateBits, {static_cast<std::int64_t>(bits), account_id_blob(id)});
        if (!written) return std::unexpected(db::StoreError(std::move(written.error())));
        auto preference = db::execute_statement(
            connection, kSaveWallopPreference,
            {account_id_blob(id),
             wallop_preference_text(wallop_hidden ? WallopPreference::Hidden
                                                  : WallopPreference::Visible)});
        if (!preference) return std::unexpected(db::StoreError(std::move(preference.error())));
        return {};
      });
}

std::expected<void, db::StoreError> record_login_address(const db::MainDatabase& database,
                                                         const AccountId& id,
                                                         const LoginAddress& address,
                                                         std::uint64_t seen_at) {
  if (seen_at > static_cast<std::uint64_t>(kMaxSigned))
    return std::unexpected(db::invalid_schema());
  const std::optional<std::uint32_t> ipv4 = address.ipv4_number();
  const std::string ipv6 = ipv4 ? std::string() : address.text();
  return run_account_write(
      database, AuthClock::NotTaken,
      [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
        if (auto present = require_present_account(connection, id); !present) return present;
        // The family not given is bound as NULL, so COALESCE keeps its stored value.
        auto changed = db::execute_optional_statement(
            connection, kRecordLoginAddress,
            {ipv4 ? db::OptionalSqlValue(static_cast<std::int64_t>(*ipv4)) : std::nullopt,
             ipv4 ? std::nullopt : db::OptionalSqlValue(std::string_view(ipv6)),
             db::OptionalSqlValue(static_cast<std::int64_t>(seen_at)),
             db::OptionalSqlValue(account_id_blob(id))});
        if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
        if (*changed != 1) return std::unexpected(db::invalid_schema());
        return {};
      });
}

std::expected<void, db::StoreError> save_transfer_totals(const db::MainDatabase& database,
                                                         const AccountId& id,
                                                         std::uint64_t downloads,
                                                         std::uint64_t uploads) {
  const auto out_of_range =
      std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  if (downloads > static_cast<std::uint64_t>(kMaxSigned) ||
      uploads > static_cast<std::uint64_t>(kMaxSigned)) {
    return out_of_range;
  }
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto changed = db::execute_statement(*connection, kSaveTransferTotals,
                                       {static_cast<std::int64_t>(downloads),
                                        static_cast<std::int64_t>(uploads), account_id_blob(id)});
  if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
  if (*changed != 1) return out_of_range;
  return {};
}

std::expected<std::optional<std::pair<LinkSyncAccount, std::optional<std::string>>>, db::StoreError>
touch_link_sync_account(const db::MainDatabase& database, const LinkSyncAccountRef& account) {
  using Touched = std::optional<std::pair<LinkSyncAccount, std::optional<std::string>>>;
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));

  AccountId id{};
  if (const auto* given = std::get_if<AccountId>(&account)) {
    id = *given;
  } else {
    const std::string key = encoding::lowercase_chars(std::get<std::string_view>(account));
    auto found = db::absent_when_no_row(find_user_id_by_key(*connection, key));
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->has_value()) return Touched();
    auto stored = stored_account_id(**found);
    if (!stored) return std::unexpected(std::move(stored.error()));
    id = *stored;
  }
  auto touched = db::execute_statement(*connection, kTouch, {account_id_blob(id)});
  if (!touched) return std::unexpected(db::StoreError(std::move(touched.error())));
  if (*touched == 0) return Touched();
  auto row = read_account_on(*connection, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) return Touched();
  auto address =
      db::absent_when_no_row(read_recovery_email_address(*connection, account_id_blob(id)));
  if (!address) return std::unexpected(std::move(address.error()));
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return Touched(std::pair(std::move(**row), std::move(*address)));
}

std::expected<std::optional<LinkSyncAccount>, db::StoreError> read_link_sync_account(
    const db::MainDatabase& database, const AccountId& id) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return read_account_on(*connection, id);
}

std::expected<std::vector<LinkSyncAccount>, db::StoreError> load_present_link_export_rows(
    db::Connection& connection, const AccountId& id) {
  auto account = read_account_on(connection, id);
  if (!account) return std::unexpected(std::move(account.error()));
  std::vector<LinkSyncAccount> rows;
  if (*account) rows.push_back(std::move(**account));
  return rows;
}

std::expected<std::vector<LinkSyncAccount>, db::StoreError> list_link_sync_accounts(
    const db::MainDatabase& database, std::uint16_t limit) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = db::query_rows(*connection, kListLinkSyncAccounts, {std::int64_t{limit} + 1},
                             read_link_sync_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  if (rows->size() > limit) return std::unexpected(db::invalid_schema());
  return map_link_sync_account_rows(std::move(*rows));
}

std::expected<std::map<AccountId, std::int64_t>, db::StoreError> list_point_balances(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = db::query_rows(
      *connection, kListPointBalances, {},
      [](const db::Row& row) -> std::expected<std::pair<db::Blob, std::int64_t>, db::SqliteError> {
        auto id = row.blob(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto balance = row.integer(1);
        if (!balance) return std::unexpected(std::move(balance.error()));
        return std::pair(std::move(*id), *balance);
      });
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  std::map<AccountId, std::int64_t> balances;
  for (const auto& [blob, balance] : *rows) {
    auto id = stored_account_id(blob);
    if (!id) return std::unexpected(std::move(id.error()));
    balances[*id] = balance;
  }
  return balances;
}

std::expected<std::optional<AccountId>, db::StoreError> match_link_credential(
    const db::MainDatabase& database, std::string_view username, std::string_view presented) {
  struct StoredLinkCredential {
    db::Blob id;
    std::optional<db::Blob> sealed;
    std::string encoding;
  };
  const std::string key = encoding::lowercase_chars(username);
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto row = db::absent_when_no_row(db::query_single_row(
      *connection, kReadLinkCredential, {key},
      [](const db::Row& row) -> std::expected<StoredLinkCredential, db::SqliteError> {
        StoredLinkCredential stored;
        auto id = row.blob(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto sealed = row.optional_blob(1);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        auto encoding = row.text(2);
        if (!encoding) return std::unexpected(std::move(encoding.error()));
        return StoredLinkCredential{std::move(*id), std::move(*sealed), std::move(*encoding)};
      }));
  connection->give_back();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value() || !(*row)->sealed) return std::optional<AccountId>();
  const StoredLinkCredential& stored = **row;
  auto encoding = parse_credential_encoding(stored.encoding);
  if (!encoding) return std::unexpected(std::move(encoding.error()));
  auto key_value = security::load_or_create_application_secret(database);
  if (!key_value) return std::unexpected(std::move(key_value.error()));
  auto opened = security::open_with_application_key(*key_value,
                                                    std::span<const std::uint8_t>(*stored.sealed));
  if (!opened) return std::unexpected(std::move(opened.error()));
  const protocol::SecretBytes form =
      is_slavanap(*encoding) ? *opened : security::slavanap_encode_password(*opened);
  if (!security::secrets_equal(form.expose().view(), presented)) return std::optional<AccountId>();
  auto id = stored_account_id(stored.id);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<AccountId>(*id);
}

}  // namespace korvane::accounts
