#include "links/sync/link_balances.hpp"

#include <optional>
#include <string>
#include <utility>

#include "storage/points/point_accounts.hpp"

namespace korvane::server_link {
namespace {

// An account that is gone or whose registration was withdrawn is not an error here: the
// balance simply has no account to go to.
bool account_not_applicable(const points::PointError& error) {
  return error.kind() == points::PointErrorKind::AccountNotFound ||
         error.kind() == points::PointErrorKind::AccountInactive;
}

void store_balance(const LinkBalanceContext& context, const accounts::AccountId& account, std::int64_t balance,
                   std::string_view error_id) {
  auto stored = points::set_point_balance(context.points.store->database, account, balance);
  if (!stored && !account_not_applicable(stored.error())) points::log_point_degraded(context.points, error_id);
}

}  // namespace

void store_link_balance(const LinkBalanceContext& context, const LinkBalanceRecord& record) {
  if (record.kind == kBalanceKindWithoutBalance || !context.points.store) return;
  auto account = points::find_registered_account_by_name(context.points.store->database, record.nickname);
  if (!account) {
    points::log_point_degraded(context.points, "link-balance-account");
    return;
  }
  if (!*account) return;
  store_balance(context, **account, record.balance, "link-balance");
}

void apply_points_update_from_link(const LinkBalanceContext& context, LinkGeneration generation,
                                   LinkServerId link_id, std::string_view nickname, std::int64_t balance) {
  if (!context.sessions || !context.directory) return;
  auto local = context.sessions->lookup_online_user(nickname);
  if (!local) {
    points::log_point_degraded(context.points, "link-update-session");
    return;
  }
  if (*local) {
    // A local user's balance is its account's; an unregistered user has none to store.
    if ((*local)->registered && context.points.store) {
      store_balance(context, (*local)->account_id, balance, "link-update-balance");
    }
    return;
  }
  auto remote = context.directory->set_remote_user_point_balance(nickname, generation, link_id, balance);
  if (!remote) {
    points::log_point_degraded(context.points, "link-update-remote");
    return;
  }
  if (!*remote) return;
  LinkBalanceRecord record;
  record.nickname = std::move(**remote);
  record.generation = generation;
  record.balance = balance;
  store_link_balance(context, record);
}

}  // namespace korvane::server_link
