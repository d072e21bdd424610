#pragma once
// The point balances of registered users (table point_accounts): reads, run-time changes that
// stop at the floor, the login floor, balances received from linked servers, transfers between
// users and the administrator's audited adjustments. Every self-contained operation borrows a
// connection of the MainDatabase and, for a change, runs in one BEGIN IMMEDIATE transaction, so
// concurrent changes of one balance apply one after the other. Blocking: blocking pool only.
//
// An account is active while its user's registration_presence.present is 1; the changes the
// server makes on its own behalf refuse an inactive one, reads by id do not. The floor is minus
// the settings' negativeLimit.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/points/point_error.hpp"

namespace korvane::points {

using accounts::AccountId;

// Told, after a successful commit, the user name of each account whose stored balance the
// operation changed. Runs on the blocking thread that committed, so it must not wait.
class BalanceChangeObserver {
 public:
  virtual ~BalanceChangeObserver() = default;
  virtual void balance_changed(std::string_view user_name) = 0;
};

// The handle the changing operations run through; built once at start-up and shared.
struct PointStore {
  db::MainDatabase database;
  std::shared_ptr<BalanceChangeObserver> observer;
};

struct PointAccount {
  std::string user_name;
  std::int64_t balance = 0;
  friend bool operator==(const PointAccount&, const PointAccount&) = default;
};

struct PointBalanceUpdate {
  bool unchanged = false;
  std::int64_t balance = 0;
  friend bool operator==(const PointBalanceUpdate&, const PointBalanceUpdate&) = default;
};

struct PointBalanceRecord {
  AccountId user_id{};
  std::int64_t balance = 0;
  std::string updated_at;
  friend bool operator==(const PointBalanceRecord&, const PointBalanceRecord&) = default;
};

struct PointAdjustment {
  bool unchanged = false;
  std::int64_t balance = 0;
  std::string user_name;
  friend bool operator==(const PointAdjustment&, const PointAdjustment&) = default;
};

struct PointTransferBalances {
  std::int64_t sender = 0;
  std::int64_t receiver = 0;
  friend bool operator==(const PointTransferBalances&, const PointTransferBalances&) = default;
};

inline constexpr std::string_view kAdjustAuditAction = "points.balance.adjust";

// On the caller's connection, inside its transaction.
// The account with its user name; AccountNotFound without a row (or user), AccountInactive when
// the registration is withdrawn.
[[nodiscard]] std::expected<PointAccount, PointError> read_point_account(db::Connection& connection,
                                                                         const AccountId& user_id);
[[nodiscard]] std::expected<std::int64_t, PointError> read_point_account_balance(db::Connection& connection,
                                                                                 const AccountId& user_id);
// Writes `new_balance` unless it equals `old_balance`; a row count other than 1 is
// InvalidStoredBalance.
[[nodiscard]] std::expected<PointBalanceUpdate, PointError> write_point_balance(db::Connection& connection,
                                                                                const AccountId& user_id,
                                                                                std::int64_t old_balance,
                                                                                std::int64_t new_balance);

// Run-time earning (positive) and spending (negative): a debit stops at the floor, a balance
// already below the floor is never lowered, a credit applies in full. Does not look at
// `enabled`.
[[nodiscard]] std::expected<PointBalanceUpdate, PointError> apply_point_balance_change(const PointStore& store,
                                                                                       const AccountId& user_id,
                                                                                       std::int64_t delta);
// Raises the balance to `floor` when it is below; the resulting balance.
[[nodiscard]] std::expected<std::int64_t, PointError> raise_point_balance_to_floor(const PointStore& store,
                                                                                   const AccountId& user_id,
                                                                                   std::int64_t floor);
// A balance received from a linked server: no floor, no observer; the write lock is taken only
// when the value differs.
[[nodiscard]] std::expected<PointBalanceUpdate, PointError> set_point_balance(const db::MainDatabase& database,
                                                                              const AccountId& user_id,
                                                                              std::int64_t balance);
// The row by id, registered or not; none without a row.
[[nodiscard]] std::expected<std::optional<PointBalanceRecord>, PointError> read_point_balance(
    const db::MainDatabase& database, const AccountId& user_id);
// Moves `amount` points; the sender's balance must cover it whole (the floor plays no part).
[[nodiscard]] std::expected<PointTransferBalances, PointError> transfer_points(const PointStore& store,
                                                                               const AccountId& sender,
                                                                               const AccountId& receiver,
                                                                               std::int64_t amount);
// The administrator's adjustment: refused (NegativeBalance) rather than cut at the floor; writes
// the audit row "points.balance.adjust" in the same transaction. Delta 0 writes nothing.
[[nodiscard]] std::expected<PointAdjustment, PointError> adjust_point_balance(const PointStore& store,
                                                                              const AccountId& user_id,
                                                                              std::int64_t delta,
                                                                              std::string_view actor,
                                                                              std::string_view reason);
// The users row's name, registered or not; none without a row.
[[nodiscard]] std::expected<std::optional<std::string>, PointError> read_username_by_id(
    const db::MainDatabase& database, const AccountId& user_id);

}  // namespace korvane::points
