#include "links/sync/inbound/inbound_user_apply.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "links/sync/inbound/inbound_channel_presence.hpp"
#include "links/sync/inbound/inbound_collisions.hpp"
#include "links/sync/inbound/local_session_removal.hpp"
#include "links/sync/inbound/remote_departures.hpp"
#include "links/sync/inbound/remote_user_projection.hpp"
#include "name_key.hpp"
#include "state/channels/membership/linked_channels.hpp"

namespace korvane::link_sync_inbound {

namespace {

namespace hook_error = server_link::hook_error;
using server_link::AppliedUserSync;
using server_link::CollidingName;
using server_link::CollisionKind;
using server_link::HookResult;
using server_link::UserSyncKind;
using server_link::UserSyncOutcome;

struct UserStep {
  AppliedUserSync applied;
  std::vector<ChannelNotification> notices;
  std::vector<ChannelMove> moves;
  std::uint8_t speed = 0;
  // The users the step removed, as their departures are told: the local users whose sessions it
  // ended, or the known user it displaced.
  std::vector<EndedLocalUser> departed;
};

HookResult<UserStep> end_colliding_sessions(const InboundSyncServices& services, server_link::LinkSessionRef link,
                                            const server_link::IncomingUserRecord& record) {
  const std::string& name = record.user.name;
  UserStep step;
  step.applied.kind = UserSyncKind::LocalSessionsEnded;
  const std::vector<std::string> names{name};
  auto users = local_users_of(services, names);
  if (!users) return std::unexpected(users.error());
  // The user's server ends its own user for this one's and tells it by the name alone, maybe
  // behind a removal of a server between: a login of the name here waits until its removal is in.
  services.directory->awaited_removals().await(name, link.generation, record.user.link_id,
                                                remote_user_directory::AwaitedRemovals::Clock::now());
  auto ended = end_local_sessions(services, names);
  if (!ended) return std::unexpected(ended.error());
  if (*ended == 0) return std::unexpected(hook_error::kCollisionMissing);
  for (const auto& user : *users) {
    step.applied.affected.push_back(CollidingName{user.nickname, CollisionKind::LocalSession});
  }
  step.departed = std::move(*users);
  return step;
}

// The known user leaves the directory and its channels; the announced one is not added.
HookResult<UserStep> remove_known_user(const InboundSyncServices& services, server_link::LinkSessionRef link,
                                       const server_link::IncomingUserRecord& record,
                                       remote_user_directory::RecordOutcome outcome, const std::string& name) {
  UserStep step;
  step.applied.kind = UserSyncKind::RemoteUserRemoved;
  step.applied.affected.push_back(CollidingName{name, CollisionKind::RemoteUser});
  if (!outcome.displaced) return step;
  // Each of the two servers ends its own user as the other's record, passed on from here,
  // reaches it, and sends its removal: a login of the name here waits for both, or either would
  // end it as it came through.
  auto& awaited = services.directory->awaited_removals();
  const auto now = remote_user_directory::AwaitedRemovals::Clock::now();
  awaited.await_onward(name, outcome.displaced->link, outcome.displaced->server_id, now);
  awaited.await_onward(name, link.generation, record.user.link_id, now);
  // The displaced user was announced here (to hotlists and the guild's peers) as it arrived.
  step.departed.push_back({outcome.displaced->nickname, outcome.displaced->speed,
                           (outcome.displaced->mode_flags & remote_user_directory::kCloakedModeFlag) != 0});
  if (!collect_remote_part_notices(services, *outcome.displaced, outcome.channels, step.notices, step.moves)) {
    return std::unexpected(hook_error::kChannelNotification);
  }
  for (const auto& channel : outcome.channels) {
    if (!channel_membership::track_linked_channel_member(services.channels, outcome.displaced->link, channel,
                                                         false)) {
      return std::unexpected(hook_error::kChannelPresence);
    }
  }
  return step;
}

HookResult<UserStep> add_remote_user(const InboundSyncServices& services, server_link::LinkSessionRef link,
                                     const server_link::IncomingUserRecord& record) {
  auto entry = project_remote_user(record, link.generation);
  const std::string name = entry.nickname;
  UserStep step;
  step.speed = entry.speed;
  // The same server's user through a newer link session moves over with its channels.
  auto rehomed = services.directory->rehome_remote_user(remote_user_directory::clone_remote_user(entry));
  if (!rehomed) return std::unexpected(hook_error::kSyncProjection);
  if (rehomed->result == remote_user_directory::RehomeResult::Moved) {
    if (rehomed->previous_link != link.generation &&
        !channel_membership::move_linked_channel_members(services.channels, rehomed->previous_link, link.generation,
                                                         rehomed->channels)) {
      return std::unexpected(hook_error::kChannelPresence);
    }
  } else {
    auto recorded = services.directory->record_remote_user(std::move(*rehomed->returned));
    if (!recorded) return std::unexpected(hook_error::kSyncProjection);
    if (recorded->result == remote_user_directory::RecordResult::Collision) {
      return remove_known_user(services, link, record, std::move(*recorded), name);
    }
  }
  auto joined = join_remote_user_channels(services, entry, record.channels, step.notices, step.moves);
  if (!joined) return std::unexpected(joined.error());
  step.applied.kind = UserSyncKind::Added;
  step.applied.affected.push_back(CollidingName{name, CollisionKind::RemoteUser});
  return step;
}

// A login here that holds the name but is not committed yet (CollisionKind::LocalLogin) is
// refused (its commit finds no reservation), and the announced user is added. Ending the
// reservation without adding the user would leave the name listed on the servers beyond this one
// and nowhere here.
HookResult<UserStep> end_login_in_progress(const InboundSyncServices& services, server_link::LinkSessionRef link,
                                           const server_link::IncomingUserRecord& record) {
  const std::vector<std::string> names{record.user.name};
  auto ended = end_local_sessions(services, names);
  if (!ended) return std::unexpected(ended.error());
  return add_remote_user(services, link, record);
}

}  // namespace

HookResult<UserSyncOutcome> apply_inbound_user(const InboundSyncServices& services,
                                               const server_link::CollisionPreview& preview,
                                               server_link::LinkSessionRef link,
                                               server_link::IncomingUserRecord record) {
  HookResult<UserStep> step = std::unexpected(hook_error::kUserOwnershipLock);
  {
    lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
    auto fresh = preview_inbound_collisions(services, std::span(&record, 1));
    if (!fresh) return std::unexpected(fresh.error());
    if (*fresh != preview) return UserSyncOutcome{server_link::StaleUserSync{std::move(record)}};
    const auto held = fresh->collisions.empty() ? std::nullopt : std::optional(fresh->collisions.front().kind);
    if (held == CollisionKind::LocalSession) {
      step = end_colliding_sessions(services, link, record);
    } else if (held == CollisionKind::LocalLogin) {
      step = end_login_in_progress(services, link, record);
    } else {
      step = add_remote_user(services, link, record);
    }
  }
  if (!step) return std::unexpected(step.error());
  deliver_channel_membership_notifications(services, std::move(step->notices));
  announce_channel_moves(services, step->moves, false);
  announce_ended_local_users(services, step->departed);
  if (step->applied.kind == UserSyncKind::Added && services.announcer) {
    services.announcer->user_arrived(record.user.name, step->speed);
  }
  announce_channel_moves(services, step->moves, true);
  return UserSyncOutcome{std::move(step->applied)};
}

}  // namespace korvane::link_sync_inbound
