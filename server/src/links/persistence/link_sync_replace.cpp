#include "links/persistence/link_sync_replace.hpp"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "links/persistence/link_sync_credentials.hpp"
#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/accounts/link_sync/account_change_order_rows.hpp"
#include "storage/accounts/point_row.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/bans/ban_store_rows.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/db/grown_page_cache.hpp"
#include "storage/db/nullable_statement.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"
#include "name_key.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/password_hash.hpp"
#include "base/security/sealed_value.hpp"
#include "utf8.hpp"

namespace korvane::server_link_persistence {
namespace {

constexpr std::string_view kActor = "server-link-sync";
constexpr std::string_view kSlavanapEncoded = "slavanap_encoded";
constexpr std::size_t kMaxCredentialBytes = 1024;

constexpr std::string_view kCountBansByPattern =
    "SELECT COUNT(*) FROM ban_entries WHERE lower(COALESCE(username, '*')) = ?1 AND "
    "lower(COALESCE(ip_address, '*')) = ?2";
// A ban target (user_state_orders kind 0) whose last change here kept its order.
constexpr std::string_view kCountOrderedTargets =
    "SELECT COUNT(*) FROM user_state_orders WHERE kind = 0 AND state_key = ?1";
constexpr std::string_view kDeleteBansByPattern =
    "DELETE FROM ban_entries WHERE lower(COALESCE(username, '*')) = ?1 AND "
    "lower(COALESCE(ip_address, '*')) = ?2";
constexpr std::string_view kAbsentIds =
    "SELECT user_id FROM registration_presence WHERE present = 0";
constexpr std::string_view kRegister =
    "UPDATE registration_presence SET present = 1 WHERE user_id = ?1";
constexpr std::string_view kIdByKey = "SELECT id FROM users WHERE username_key = ?1";
// With ?7 the stored level stays, with ?8 the stored password (an ordered change set them).
constexpr std::string_view kUpdateUser =
    "UPDATE users SET username = ?1, password_hash = CASE WHEN ?8 THEN password_hash ELSE ?2 END, "
    "password_kind = CASE WHEN ?8 THEN password_kind ELSE 'normal' END, level = CASE WHEN ?7 THEN level ELSE ?3 "
    "END, updated_at = ?4, created_by = COALESCE(?5, created_by) WHERE id = ?6";
// With ?12 the stored password stays.
constexpr std::string_view kUpdateLinkSync =
    "UPDATE user_link_sync SET password_ciphertext = CASE WHEN ?12 THEN password_ciphertext ELSE ?1 END, "
    "credential_encoding = CASE WHEN ?12 THEN credential_encoding ELSE ?2 END, downloads = ?3, "
    "uploads = ?4, last_ipv4 = ?5, last_seen = ?6, state_bits = ?7, created = COALESCE(?8, "
    "created), created_by = COALESCE(?9, created_by), last_set_by = COALESCE(?10, last_set_by) "
    "WHERE user_id = ?11";
// The parts of an account an ordered change set (1: level, 2: password).
constexpr std::string_view kOrderedParts = "SELECT part FROM account_change_orders WHERE username_key = ?1";
constexpr std::string_view kInsertUser =
    "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
    "password_kind, level, enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?3, 1, "
    "?4, 'normal', ?5, 1, COALESCE(?6, unixepoch()), ?7, ?8)";
constexpr std::string_view kInsertUserState =
    "INSERT INTO user_state (user_id, generic_wallop_preference) VALUES (?1, 'visible')";
constexpr std::string_view kInsertLinkSync =
    "INSERT INTO user_link_sync (user_id, password_ciphertext, credential_encoding, downloads, "
    "uploads, last_ipv4, last_seen, state_bits, created, created_by, last_set_by) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, COALESCE(?9, unixepoch()), ?10, ?11)";
constexpr std::string_view kInsertPresence =
    "INSERT INTO registration_presence (user_id, present) VALUES (?1, 1)";
constexpr std::string_view kUpsertPoints =
    "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES (?1, ?2, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT(user_id) DO UPDATE SET balance = "
    "excluded.balance, updated_at = excluded.updated_at";
constexpr std::string_view kSaveTotals =
    "UPDATE user_link_sync SET downloads = ?1, uploads = ?2 WHERE user_id = ?3";

constexpr std::string_view kInvalidAccountsLine =
    "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8026 action=invalid-row count=";
constexpr std::string_view kDuplicateAccountsLine =
    "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8026 action=duplicate-row count=";
constexpr std::string_view kInvalidBansLine =
    "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8024 action=invalid-row count=";

// A kept record with its credential in the stored forms. The record stays in the caller's list,
// unchanged, until the replacement ends.
struct PreparedAccount {
  const accounts::LinkAccountRecord* record = nullptr;
  std::string name_key;
  std::string password_hash;
  security::SealedValue sealed = security::SealedValue::from_stored({});
};

struct PreparedAccounts {
  std::vector<PreparedAccount> accounts;
};

bool deadline_reached(LinkSyncDeadline deadline) {
  return std::chrono::steady_clock::now() >= deadline;
}

db::StoreError deadline_exceeded() {
  return db::StoreError(db::StoreErrorKind::SyncDeadlineExceeded);
}
db::StoreError sync_invalid_input() { return db::StoreError(db::StoreErrorKind::InvalidAccountInput); }

void write_line(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Control characters (below U+0020, U+007F..U+009F) become spaces so a name cannot break the
// diagnostic line.
std::string printable_name(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const std::int32_t c = encoding::next_code_point(name, pos);
    if (c != encoding::kInvalidUtf8 && (c < 0x20 || (c >= 0x7f && c <= 0x9f))) {
      out.push_back(' ');
    } else {
      out.append(name.substr(start, pos - start));
    }
  }
  return out;
}

[[nodiscard]] std::expected<PreparedAccounts, db::StoreError> prepare_accounts(
    const db::MainDatabase& database, std::vector<accounts::LinkAccountRecord>& records,
    LinkSyncDeadline deadline) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  // The checks run on every record in order; only the record of each name that is kept is
  // hashed. The last accepted record of a name wins, at the position of the first.
  struct Kept {
    std::string name_key;
    const accounts::LinkAccountRecord* record = nullptr;
  };
  std::vector<Kept> kept;
  std::unordered_map<std::string, std::size_t> positions;
  std::vector<const accounts::LinkAccountRecord*> refused;
  std::uint64_t duplicates = 0;
  const accounts::UserNameMode mode = accounts::link_user_name_mode();
  for (const accounts::LinkAccountRecord& record : records) {
    if (deadline_reached(deadline)) return std::unexpected(deadline_exceeded());
    if (!accounts::validate_user_name(record.username, mode)) {
      refused.push_back(&record);
      continue;
    }
    std::string name_key = encoding::lowercase_chars(record.username);
    if (!record.credential_is_slavanap) return std::unexpected(sync_invalid_input());
    const std::string_view credential = record.credential.expose().view();
    if (credential.size() > kMaxCredentialBytes || !accounts::check_actor_rule(credential)) {
      refused.push_back(&record);
      continue;
    }
    if (!accounts::check_counters({record.downloads, record.uploads, record.last_ipv4,
                                   record.last_seen, record.state_bits, record.created})) {
      return std::unexpected(sync_invalid_input());
    }
    if (auto known = positions.find(name_key); known != positions.end()) {
      kept[known->second].record = &record;
      ++duplicates;
    } else {
      positions.emplace(name_key, kept.size());
      kept.push_back({std::move(name_key), &record});
    }
  }
  auto stored = read_stored_credentials(database, positions);
  if (!stored) return std::unexpected(std::move(stored.error()));
  PreparedAccounts prepared;
  prepared.accounts.reserve(kept.size());
  for (Kept& entry : kept) {
    if (deadline_reached(deadline)) return std::unexpected(deadline_exceeded());
    const accounts::LinkAccountRecord& record = *entry.record;
    std::optional<std::string> hash = reusable_hash(*key, *stored, entry.name_key, record.credential);
    if (!hash) {
      // A link brings its whole account list inside its initial-phase deadline: the quick cost
      // keeps that within reach, and the accounts are hardened in the background afterwards.
      auto quick = security::quick_hash_password(record.credential);
      if (!quick) return std::unexpected(std::move(quick.error()));
      hash = std::move(*quick);
    }
    auto sealed = security::seal_with_application_key(*key, record.credential.expose().view());
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    prepared.accounts.push_back(PreparedAccount{
        .record = &record,
        .name_key = std::move(entry.name_key),
        .password_hash = std::move(*hash),
        .sealed = std::move(*sealed),
    });
  }
  if (!refused.empty()) {
    std::string line(kInvalidAccountsLine);
    line += std::to_string(refused.size()) + " names=";
    for (std::size_t i = 0; i < refused.size(); ++i) {
      if (i > 0) line.push_back(',');
      line += printable_name(refused[i]->username);
    }
    write_line(line + "\n");
  }
  if (duplicates > 0) write_line(std::string(kDuplicateAccountsLine) + std::to_string(duplicates) + "\n");
  return prepared;
}

db::BlobView view(const db::RowId& id) { return db::BlobView{std::span<const std::uint8_t>(id)}; }

[[nodiscard]] std::expected<void, db::StoreError> run(db::Connection& connection, std::string_view sql,
                                                      std::initializer_list<db::OptionalSqlValue> values) {
  auto done = db::execute_optional_statement(connection, sql, values);
  if (!done) return std::unexpected(db::StoreError(std::move(done.error())));
  return {};
}

// Each accepted ban takes the place of a stored ban of the same target, or, with the stored
// records kept, is added only where there is none; the stored bans the list does not name stay,
// whoever set them.
// The bans of targets none was stored for go to `added`, so that the other links hear of them.
[[nodiscard]] std::expected<void, db::StoreError> store_bans(db::Connection& connection,
                                                             const std::vector<LinkBanRecord>& bans,
                                                             StoredRecords stored, LinkSyncDeadline deadline,
                                                             std::vector<LinkBanRecord>& added) {
  std::set<std::pair<std::string, std::string>> seen;
  std::uint64_t refused = 0;
  const bool weighs_orders = stored == StoredRecords::ReplacedButOrdered || stored == StoredRecords::KeptWithOrders;
  for (const LinkBanRecord& ban : bans) {
    if (deadline_reached(deadline)) return std::unexpected(deadline_exceeded());
    if (!bans::ban_record_times_valid(ban)) {
      ++refused;
      continue;
    }
    std::string user = bans::normalize_ban_field(ban.username, false);
    std::string address = bans::normalize_ban_field(ban.ip_address, true);
    if (user == bans::kAnyPattern && address == bans::kAnyPattern) continue;
    if (!seen.emplace(user, address).second) continue;
    if (weighs_orders) {
      auto ordered = db::query_single_row(connection, kCountOrderedTargets, {user + "!" + address},
                                          db::read_integer_column);
      if (!ordered) return std::unexpected(db::StoreError(std::move(ordered.error())));
      if (*ordered > 0) continue;
    }
    auto held = db::query_single_row(connection, kCountBansByPattern, {user, address}, db::read_integer_column);
    if (!held) return std::unexpected(db::StoreError(std::move(held.error())));
    if (*held > 0) {
      if (stored == StoredRecords::Kept || stored == StoredRecords::KeptWithOrders) continue;
      if (auto deleted = run(connection, kDeleteBansByPattern, {user, address}); !deleted) return deleted;
    }
    if (auto inserted = bans::insert_ban_with_link_state(connection, user, address, ban);
        !inserted) {
      return inserted;
    }
    if (*held == 0) {
      LinkBanRecord& kept = added.emplace_back(ban);
      kept.username = user;
      kept.ip_address = address;
    }
  }
  if (refused > 0) write_line(std::string(kInvalidBansLine) + std::to_string(refused) + "\n");
  return {};
}

[[nodiscard]] std::expected<std::vector<db::RowId>, db::StoreError> read_ids(
    db::Connection& connection, std::string_view sql, std::initializer_list<db::SqlValue> values) {
  auto blobs =
      db::query_rows(connection, sql, values, [](const db::Row& row) { return row.blob(0); });
  if (!blobs) return std::unexpected(db::StoreError(std::move(blobs.error())));
  std::vector<db::RowId> ids;
  ids.reserve(blobs->size());
  for (const db::Blob& blob : *blobs) {
    if (blob.size() != db::RowId{}.size()) {
      return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
    }
    db::RowId id{};
    std::copy(blob.begin(), blob.end(), id.begin());
    ids.push_back(id);
  }
  return ids;
}

[[nodiscard]] std::expected<void, db::StoreError> write_account(db::Connection& connection,
                                                                const PreparedAccount& account,
                                                                const std::set<db::RowId>& absent_before,
                                                                StoredRecords stored,
                                                                std::optional<std::int64_t>& initial_grant,
                                                                std::vector<std::string>& written_keys) {
  const accounts::LinkAccountRecord& record = *account.record;
  auto found = read_ids(connection, kIdByKey, {account.name_key});
  if (!found) return std::unexpected(std::move(found.error()));
  // A name this server holds, registered or not, is its own to keep.
  if ((stored == StoredRecords::Kept || stored == StoredRecords::KeptWithOrders) && !found->empty()) return {};
  db::OptionalSqlValue created, created_by, last_set_by;
  if (record.has_origin) {
    created = db::SqlValue(record.created);
    created_by = db::SqlValue(record.created_by);
    last_set_by = db::SqlValue(record.last_set_by);
  }
  db::RowId id{};
  if (!found->empty()) {
    id = found->front();
    if (absent_before.contains(id)) {
      if (auto reset = accounts::reset_account_for_reregistration(connection, id, kActor); !reset) {
        return reset;
      }
    }
    std::int64_t keep_level = 0;
    std::int64_t keep_password = 0;
    if (stored == StoredRecords::ReplacedButOrdered) {
      auto parts = db::query_rows(connection, kOrderedParts, {account.name_key},
                                  [](const db::Row& row) { return row.integer(0); });
      if (!parts) return std::unexpected(db::StoreError(std::move(parts.error())));
      for (const std::int64_t part : *parts) {
        if (part == static_cast<std::int64_t>(accounts::AccountOrderPart::Level)) keep_level = 1;
        if (part == static_cast<std::int64_t>(accounts::AccountOrderPart::Password)) keep_password = 1;
      }
    }
    if (auto updated = run(connection, kUpdateUser,
                           {record.username, account.password_hash, record.level,
                            record.last_seen, created_by, view(id), keep_level, keep_password});
        !updated) {
      return updated;
    }
    if (auto updated = run(connection, kUpdateLinkSync,
                           {account.sealed.view(), kSlavanapEncoded, record.downloads,
                            record.uploads, record.last_ipv4, record.last_seen,
                            record.state_bits, created, created_by, last_set_by, view(id), keep_password});
        !updated) {
      return updated;
    }
  } else {
    auto fresh = db::random_uuid_v4();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    id = *fresh;
    const db::OptionalSqlValue creator =
        record.has_origin ? created_by : db::OptionalSqlValue(kActor);
    const db::OptionalSqlValue setter =
        record.has_origin ? last_set_by : db::OptionalSqlValue(kActor);
    if (auto inserted = run(connection, kInsertUser,
                            {view(id), record.username, account.name_key, account.password_hash,
                             record.level, created, record.last_seen, creator});
        !inserted) {
      return inserted;
    }
    if (auto inserted = run(connection, kInsertUserState, {view(id)}); !inserted) return inserted;
    if (auto inserted = run(connection, kInsertLinkSync,
                            {view(id), account.sealed.view(), kSlavanapEncoded, record.downloads,
                             record.uploads, record.last_ipv4, record.last_seen,
                             record.state_bits, created, creator, setter});
        !inserted) {
      return inserted;
    }
    if (auto inserted = run(connection, kInsertPresence, {view(id)}); !inserted) return inserted;
    // Read once for the whole list: a link can bring thousands of new accounts.
    if (!initial_grant) {
      auto grant = accounts::read_initial_point_grant(connection);
      if (!grant) return std::unexpected(std::move(grant.error()));
      initial_grant = *grant;
    }
    if (auto points = accounts::insert_point_account(connection, view(id), *initial_grant); !points) {
      return points;
    }
  }
  if (auto registered = run(connection, kRegister, {view(id)}); !registered) return registered;
  if (record.points) {
    if (auto points = run(connection, kUpsertPoints, {view(id), *record.points}); !points) {
      return points;
    }
  }
  written_keys.push_back(account.name_key);
  return {};
}

// Each prepared account is added, or updated unless the stored records are kept; the registered
// accounts the list does not name stay registered, whoever made them: a list that leaves a name
// out removes nothing.
[[nodiscard]] std::expected<void, db::StoreError> store_registrations(db::Connection& connection,
                                                                      const PreparedAccounts& prepared,
                                                                      StoredRecords stored,
                                                                      LinkSyncDeadline deadline,
                                                                      std::vector<std::string>& written_keys) {
  auto absent = read_ids(connection, kAbsentIds, {});
  if (!absent) return std::unexpected(std::move(absent.error()));
  const std::set<db::RowId> absent_before(absent->begin(), absent->end());
  std::optional<std::int64_t> initial_grant;
  for (const PreparedAccount& account : prepared.accounts) {
    if (deadline_reached(deadline)) return std::unexpected(deadline_exceeded());
    if (auto written = write_account(connection, account, absent_before, stored, initial_grant, written_keys); !written) {
      return written;
    }
  }
  return {};
}

[[nodiscard]] std::expected<void, db::StoreError> save_transfer_totals(
    db::Connection& connection, const std::vector<AccountTransferTotals>& totals) {
  for (const AccountTransferTotals& entry : totals) {
    if (entry.downloads < 0 || entry.uploads < 0) {
      return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
    }
    auto changed = db::execute_statement(connection, kSaveTotals,
                                         {entry.downloads, entry.uploads, view(entry.account_id)});
    if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
    if (*changed != 1)
      return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  }
  return {};
}

}  // namespace

struct PreparedLinkAccounts::State {
  std::vector<accounts::LinkAccountRecord> records;  // PreparedAccount::record points in here
  PreparedAccounts prepared;

  ~State() {
    for (accounts::LinkAccountRecord& record : records) record.credential = protocol::SecretBytes();
  }
};

PreparedLinkAccounts::PreparedLinkAccounts(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedLinkAccounts::PreparedLinkAccounts(PreparedLinkAccounts&&) noexcept = default;
PreparedLinkAccounts& PreparedLinkAccounts::operator=(PreparedLinkAccounts&&) noexcept = default;
PreparedLinkAccounts::~PreparedLinkAccounts() = default;

std::expected<PreparedLinkAccounts, db::StoreError> prepare_link_sync_accounts(
    const db::MainDatabase& database, std::vector<accounts::LinkAccountRecord> accounts, LinkSyncDeadline deadline) {
  auto state = std::make_unique<PreparedLinkAccounts::State>();
  state->records = std::move(accounts);
  if (deadline_reached(deadline)) return std::unexpected(deadline_exceeded());
  auto made = prepare_accounts(database, state->records, deadline);
  if (!made) return std::unexpected(std::move(made.error()));
  state->prepared = std::move(*made);
  return PreparedLinkAccounts(std::move(state));
}

std::expected<LinkSyncWritten, db::StoreError> write_prepared_link_sync(
    const db::MainDatabase& database, std::optional<std::vector<LinkBanRecord>> bans,
    std::optional<PreparedLinkAccounts> accounts, std::vector<AccountTransferTotals> transfer_totals,
    LinkSyncDeadline deadline, StoredRecords stored) {
  if (deadline_reached(deadline)) return std::unexpected(deadline_exceeded());
  const PreparedAccounts* prepared = accounts ? &accounts->state_->prepared : nullptr;

  // Held from before the transaction until after it ends, so no other account write of this
  // process overlaps the write.
  std::optional<db::AuthRevisionGuard> clock;
  if (prepared) {
    auto taken = db::begin_auth_revision(database);
    if (!taken) return std::unexpected(std::move(taken.error()));
    clock.emplace(std::move(*taken));
  }
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // Room for a whole list of accounts, declared before the transaction so that the cache is set
  // back only after it ended.
  std::optional<db::GrownPageCache> cache;
  if (prepared) cache.emplace(*connection);
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  LinkSyncWritten result;
  if (bans) {
    if (auto written = store_bans(*connection, *bans, stored, deadline, result.added_bans); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  if (prepared) {
    if (auto written = store_registrations(*connection, *prepared, stored, deadline, result.account_keys);
        !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  if (auto saved = save_transfer_totals(*connection, transfer_totals); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (deadline_reached(deadline)) return std::unexpected(deadline_exceeded());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  if (bans) database.ban_index().note_change();
  return result;
}

std::expected<LinkSyncWritten, db::StoreError> replace_from_link_sync(
    const db::MainDatabase& database, std::optional<std::vector<LinkBanRecord>> bans,
    std::optional<std::vector<accounts::LinkAccountRecord>> accounts,
    std::vector<AccountTransferTotals> transfer_totals, LinkSyncDeadline deadline, StoredRecords stored) {
  std::optional<PreparedLinkAccounts> prepared;
  if (accounts) {
    auto made = prepare_link_sync_accounts(database, std::move(*accounts), deadline);
    if (!made) return std::unexpected(std::move(made.error()));
    prepared.emplace(std::move(*made));
  }
  return write_prepared_link_sync(database, std::move(bans), std::move(prepared), std::move(transfer_totals),
                                  deadline, stored);
}

}  // namespace korvane::server_link_persistence
