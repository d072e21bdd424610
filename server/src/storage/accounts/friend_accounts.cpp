#include "storage/accounts/friend_accounts.hpp"

#include "storage/accounts/account_write.hpp"
#include "storage/db/statement.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kAddFriend =
    "INSERT OR IGNORE INTO friend_accounts (account_id) VALUES (?1)";
constexpr std::string_view kRemoveFriend = "DELETE FROM friend_accounts WHERE account_id = ?1";
constexpr std::string_view kListFriendNames =
    "SELECT users.username FROM friend_accounts JOIN users ON users.id = "
    "friend_accounts.account_id JOIN registration_presence ON registration_presence.user_id = "
    "users.id WHERE registration_presence.present = 1 ORDER BY users.username_key";
constexpr std::string_view kIsFriend =
    "SELECT EXISTS(SELECT 1 FROM friend_accounts JOIN registration_presence ON "
    "registration_presence.user_id = friend_accounts.account_id WHERE "
    "friend_accounts.account_id = ?1 AND registration_presence.present = 1)";

}  // namespace

std::expected<bool, db::StoreError> set_friend_account(const db::MainDatabase& database,
                                                       const AccountId& id, bool on_list) {
  return run_account_write(database, AuthClock::NotTaken,
                           [&](db::Connection& connection) -> std::expected<bool, db::StoreError> {
                             if (auto present = require_present_account(connection, id); !present) {
                               return std::unexpected(std::move(present.error()));
                             }
                             auto changed = db::execute_statement(
                                 connection, on_list ? kAddFriend : kRemoveFriend,
                                 {account_id_blob(id)});
                             if (!changed)
                               return std::unexpected(db::StoreError(std::move(changed.error())));
                             return *changed == 1;
                           });
}

std::expected<std::vector<std::string>, db::StoreError> list_friend_account_names(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return db::as_store_result(
      db::query_rows(*connection, kListFriendNames, {}, db::read_text_column));
}

std::expected<bool, db::StoreError> is_friend_account(db::Connection& connection,
                                                      const AccountId& id) {
  return db::as_store_result(
      db::query_single_row(connection, kIsFriend, {account_id_blob(id)}, db::read_boolean_column));
}

std::expected<bool, db::StoreError> is_friend_account(const db::MainDatabase& database,
                                                      const AccountId& id) {
  return db::with_reader(database,
                         [&](db::Connection& connection) { return is_friend_account(connection, id); });
}

}  // namespace korvane::accounts
