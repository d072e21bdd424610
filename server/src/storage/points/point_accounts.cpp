#include "storage/points/point_accounts.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "base/json/writer.hpp"
#include "storage/points/point_settings_store.hpp"

namespace korvane::points {
namespace {

constexpr std::string_view kReadPointAccount =
    "SELECT users.username, point_accounts.balance, COALESCE(registration_presence.present, 0) "
    "FROM point_accounts JOIN users ON users.id = point_accounts.user_id LEFT JOIN "
    "registration_presence ON registration_presence.user_id = point_accounts.user_id WHERE "
    "point_accounts.user_id = ?1";
constexpr std::string_view kWritePointBalance =
    "UPDATE point_accounts SET balance = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE user_id = ?2";
constexpr std::string_view kReadPointBalance =
    "SELECT balance, updated_at FROM point_accounts WHERE user_id = ?1";
constexpr std::string_view kInsertAdjustAudit =
    "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES "
    "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kReadUsername = "SELECT username FROM users WHERE id = ?1";

template <class T>
using PointResult = std::expected<T, PointError>;

// A change's result with the names of the accounts whose stored balance it changed.
template <class T>
struct Changed {
  T result;
  std::vector<std::string> names;
};

// Borrows the writer, runs work in one BEGIN IMMEDIATE transaction and commits; then tells the
// observer each changed name. Any failure rolls back and is returned.
template <class T, class Work>
PointResult<T> run_change(const PointStore& store, Work&& work) {
  auto connection = store.database.writer();
  if (!connection) return std::unexpected(PointError::persistence(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(PointError::from_store(transaction.error()));
  PointResult<Changed<T>> done = work(connection->connection());
  if (!done) return std::unexpected(std::move(done.error()));
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(PointError::from_store(committed.error()));
  }
  connection->give_back();
  if (store.observer) {
    for (const auto& name : done->names) store.observer->balance_changed(name);
  }
  return std::move(done->result);
}

std::vector<std::string> name_if(bool changed, const std::string& name) {
  if (!changed) return {};
  return {name};
}

std::optional<std::int64_t> checked_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

std::string adjustment_details(const AccountId& id, std::int64_t balance, std::int64_t delta,
                               std::string_view reason, std::string_view name) {
  json::Writer writer;
  writer.begin_object();
  writer.key("accountId");
  writer.string(accounts::account_id_text(id));
  writer.key("balance");
  writer.signed_int(balance);
  writer.key("delta");
  writer.signed_int(delta);
  writer.key("reason");
  writer.string(reason);
  writer.key("username");
  writer.string(name);
  writer.end_object();
  return writer.finish().value_or(std::string());
}

// What a change by a delta starts from, inside its transaction: the floor of the stored
// settings, the account, and the balance plus the delta (ArithmeticOverflow outside 64 bits).
struct DeltaBasis {
  std::int64_t floor = 0;
  PointAccount account;
  std::int64_t sum = 0;
};

PointResult<DeltaBasis> read_for_delta(db::Connection& connection, const AccountId& user_id,
                                       std::int64_t delta);

}  // namespace

PointResult<PointAccount> read_point_account(db::Connection& connection, const AccountId& user_id) {
  struct RowValues {
    std::string name;
    std::int64_t balance;
    std::int64_t present;
  };
  auto row = db::query_single_row(
      connection, kReadPointAccount, {accounts::account_id_blob(user_id)},
      [](const db::Row& r) -> std::expected<RowValues, db::SqliteError> {
        auto name = r.text(0);
        if (!name) return std::unexpected(name.error());
        auto balance = r.integer(1);
        if (!balance) return std::unexpected(balance.error());
        auto present = r.integer(2);
        if (!present) return std::unexpected(present.error());
        return RowValues{std::move(*name), *balance, *present};
      });
  if (!row) {
    if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) {
      return std::unexpected(PointErrorKind::AccountNotFound);
    }
    return std::unexpected(PointError::storage(row.error()));
  }
  if (row->present != 1) return std::unexpected(PointErrorKind::AccountInactive);
  return PointAccount{std::move(row->name), row->balance};
}

namespace {

PointResult<DeltaBasis> read_for_delta(db::Connection& connection, const AccountId& user_id,
                                       std::int64_t delta) {
  auto settings = query_point_settings(connection);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto account = read_point_account(connection, user_id);
  if (!account) return std::unexpected(std::move(account.error()));
  const auto sum = checked_sum(account->balance, delta);
  if (!sum) return std::unexpected(PointErrorKind::ArithmeticOverflow);
  // negativeLimit is checked to be 0 or more, so its negation fits.
  return DeltaBasis{-settings->settings.negative_limit, std::move(*account), *sum};
}

}  // namespace

PointResult<std::int64_t> read_point_account_balance(db::Connection& connection, const AccountId& user_id) {
  auto account = read_point_account(connection, user_id);
  if (!account) return std::unexpected(std::move(account.error()));
  return account->balance;
}

PointResult<PointBalanceUpdate> write_point_balance(db::Connection& connection, const AccountId& user_id,
                                                    std::int64_t old_balance, std::int64_t new_balance) {
  if (new_balance == old_balance) return PointBalanceUpdate{true, new_balance};
  auto changed = db::execute_statement(connection, kWritePointBalance,
                                       {new_balance, accounts::account_id_blob(user_id)});
  if (!changed) return std::unexpected(PointError::storage(changed.error()));
  if (*changed != 1) return std::unexpected(PointErrorKind::InvalidStoredBalance);
  return PointBalanceUpdate{false, new_balance};
}

PointResult<PointBalanceUpdate> apply_point_balance_change(const PointStore& store, const AccountId& user_id,
                                                           std::int64_t delta) {
  return run_change<PointBalanceUpdate>(
      store, [&](db::Connection& connection) -> PointResult<Changed<PointBalanceUpdate>> {
        auto read = read_for_delta(connection, user_id, delta);
        if (!read) return std::unexpected(std::move(read.error()));
        const PointAccount* account = &read->account;
        const std::int64_t next = std::max(read->sum, std::min(account->balance, read->floor));
        auto written = write_point_balance(connection, user_id, account->balance, next);
        if (!written) return std::unexpected(std::move(written.error()));
        return Changed<PointBalanceUpdate>{*written, name_if(!written->unchanged, account->user_name)};
      });
}

PointResult<std::int64_t> raise_point_balance_to_floor(const PointStore& store, const AccountId& user_id,
                                                       std::int64_t floor) {
  return run_change<std::int64_t>(store, [&](db::Connection& connection) -> PointResult<Changed<std::int64_t>> {
    auto account = read_point_account(connection, user_id);
    if (!account) return std::unexpected(std::move(account.error()));
    const std::int64_t next = std::max(account->balance, floor);
    auto written = write_point_balance(connection, user_id, account->balance, next);
    if (!written) return std::unexpected(std::move(written.error()));
    return Changed<std::int64_t>{next, name_if(!written->unchanged, account->user_name)};
  });
}

PointResult<PointBalanceUpdate> set_point_balance(const db::MainDatabase& database, const AccountId& user_id,
                                                  std::int64_t balance) {
  {
    auto reader = database.reader();
    if (!reader) return std::unexpected(PointError::persistence(reader.error()));
    auto transaction = db::StoreTransaction::begin(*reader, db::kBeginDeferred);
    if (!transaction) return std::unexpected(PointError::from_store(transaction.error()));
    auto current = read_point_account_balance(*reader, user_id);
    if (!current) return std::unexpected(std::move(current.error()));
    if (*current == balance) return PointBalanceUpdate{true, balance};
  }
  const PointStore store{database, nullptr};
  return run_change<PointBalanceUpdate>(
      store, [&](db::Connection& connection) -> PointResult<Changed<PointBalanceUpdate>> {
        auto current = read_point_account_balance(connection, user_id);
        if (!current) return std::unexpected(std::move(current.error()));
        auto written = write_point_balance(connection, user_id, *current, balance);
        if (!written) return std::unexpected(std::move(written.error()));
        return Changed<PointBalanceUpdate>{*written, {}};
      });
}

PointResult<std::optional<PointBalanceRecord>> read_point_balance(const db::MainDatabase& database,
                                                                  const AccountId& user_id) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(PointError::persistence(connection.error()));
  auto row = db::query_single_row(
      *connection, kReadPointBalance, {accounts::account_id_blob(user_id)},
      [&](const db::Row& r) -> std::expected<PointBalanceRecord, db::SqliteError> {
        auto balance = r.integer(0);
        if (!balance) return std::unexpected(balance.error());
        auto updated = r.text(1);
        if (!updated) return std::unexpected(updated.error());
        return PointBalanceRecord{user_id, *balance, std::move(*updated)};
      });
  if (!row) {
    if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return std::nullopt;
    return std::unexpected(PointError::storage(row.error()));
  }
  return std::optional<PointBalanceRecord>(std::move(*row));
}

PointResult<PointTransferBalances> transfer_points(const PointStore& store, const AccountId& sender,
                                                   const AccountId& receiver, std::int64_t amount) {
  if (amount < 0) return std::unexpected(PointErrorKind::NegativeAmount);
  return run_change<PointTransferBalances>(
      store, [&](db::Connection& connection) -> PointResult<Changed<PointTransferBalances>> {
        auto from = read_point_account(connection, sender);
        if (!from) return std::unexpected(std::move(from.error()));
        if (from->balance < amount) return std::unexpected(PointErrorKind::InsufficientBalance);
        if (sender == receiver) {
          return Changed<PointTransferBalances>{{from->balance, from->balance}, {}};
        }
        auto to = read_point_account(connection, receiver);
        if (!to) return std::unexpected(std::move(to.error()));
        const auto sum = checked_sum(to->balance, amount);
        if (!sum) return std::unexpected(PointErrorKind::ArithmeticOverflow);
        auto debited = write_point_balance(connection, sender, from->balance, from->balance - amount);
        if (!debited) return std::unexpected(std::move(debited.error()));
        auto credited = write_point_balance(connection, receiver, to->balance, *sum);
        if (!credited) return std::unexpected(std::move(credited.error()));
        std::vector<std::string> names;
        if (!debited->unchanged) names.push_back(from->user_name);
        if (!credited->unchanged) names.push_back(to->user_name);
        return Changed<PointTransferBalances>{{from->balance - amount, *sum}, std::move(names)};
      });
}

PointResult<PointAdjustment> adjust_point_balance(const PointStore& store, const AccountId& user_id,
                                                  std::int64_t delta, std::string_view actor,
                                                  std::string_view reason) {
  return run_change<PointAdjustment>(
      store, [&](db::Connection& connection) -> PointResult<Changed<PointAdjustment>> {
        auto read = read_for_delta(connection, user_id, delta);
        if (!read) return std::unexpected(std::move(read.error()));
        const PointAccount* account = &read->account;
        const std::int64_t* sum = &read->sum;
        if (delta < 0 && *sum < read->floor) {
          return std::unexpected(PointErrorKind::NegativeBalance);
        }
        if (delta == 0) {
          return Changed<PointAdjustment>{{true, account->balance, account->user_name}, {}};
        }
        auto written = write_point_balance(connection, user_id, account->balance, *sum);
        if (!written) return std::unexpected(std::move(written.error()));
        const std::string details = adjustment_details(user_id, *sum, delta, reason, account->user_name);
        auto audited = db::execute_statement(connection, kInsertAdjustAudit,
                                             {actor, kAdjustAuditAction, account->user_name,
                                              std::string_view("applied"), details});
        if (!audited) return std::unexpected(PointError::storage(audited.error()));
        return Changed<PointAdjustment>{{false, *sum, account->user_name}, {account->user_name}};
      });
}

PointResult<std::optional<std::string>> read_username_by_id(const db::MainDatabase& database,
                                                            const AccountId& user_id) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(PointError::persistence(connection.error()));
  auto row = db::query_single_row(*connection, kReadUsername, {accounts::account_id_blob(user_id)},
                                  db::read_text_column);
  if (!row) {
    if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return std::nullopt;
    return std::unexpected(PointError::storage(row.error()));
  }
  return std::optional<std::string>(std::move(*row));
}

}  // namespace korvane::points
