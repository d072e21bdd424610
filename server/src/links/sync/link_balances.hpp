#pragma once
// The point balances linked servers report: a balance for an account (stored on the registered
// account of that name here) and a points update of a user (stored on the local user's account,
// or on the remote user that link session reported, whose account here then follows). Every
// failure is one "KORVANE_POINTS_DEGRADED error_id=..." line; nothing is returned. Blocking:
// run on the blocking pool.

#include <cstdint>
#include <memory>
#include <string_view>

#include "links/sync/link_sync_hook.hpp"
#include "links/sync/link_sync_views.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "storage/points/point_rules.hpp"

namespace korvane::server_link {

// What the balance operations act on. Without a point store nothing is stored; without the
// registry or the directory a points update is dropped.
struct LinkBalanceContext {
  points::PointRuleContext points;  // the main database and where the lines go
  std::shared_ptr<SessionRegistryView> sessions;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory;
};

// Kind 5 carries no balance and is ignored; a name without a registered account is dropped.
void store_link_balance(const LinkBalanceContext& context, const LinkBalanceRecord& record);

// `link_id` is the server the user is on, as the reporting link session names it.
void apply_points_update_from_link(const LinkBalanceContext& context, LinkGeneration generation,
                                   LinkServerId link_id, std::string_view nickname, std::int64_t balance);

}  // namespace korvane::server_link
