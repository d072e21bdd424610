#include "links/sync/inbound/remote_user_ownership.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "links/sync/inbound/inbound_channel_presence.hpp"
#include "links/sync/inbound/remote_departures.hpp"
#include "links/sync/inbound/remote_user_projection.hpp"
#include "name_key.hpp"
#include "state/remote_users/link_user_presence.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::link_sync_inbound {

namespace {

namespace hook_error = server_link::hook_error;
using remote_user_directory::RemoteUser;
using server_link::HookResult;

// The entry of the record under the nickname the caller names.
RemoteUser entry_of(std::string_view nickname, const server_link::IncomingUserRecord& record,
                    server_link::LinkGeneration generation) {
  RemoteUser entry = project_remote_user(record, generation);
  entry.nickname = std::string(nickname);
  return entry;
}

// The previous entry out of its channels: the part notices collected, its link's member count of
// each channel lowered.
HookResult<void> part_previous(const InboundSyncServices& services, const RemoteUser& previous,
                               const std::vector<std::string>& channels, std::vector<ChannelNotification>& notices,
                               std::vector<ChannelMove>& moves) {
  if (!collect_remote_part_notices(services, previous, channels, notices, moves)) {
    return std::unexpected(hook_error::kChannelNotification);
  }
  for (const auto& channel : channels) {
    if (!channel_membership::track_linked_channel_member(services.channels, previous.link, channel, false)) {
      return std::unexpected(hook_error::kChannelPresence);
    }
  }
  return {};
}

}  // namespace

HookResult<std::optional<RemoteUser>> upsert_remote_user(const InboundSyncServices& services,
                                                         std::string_view nickname, server_link::LinkSessionRef link,
                                                         server_link::IncomingUserRecord record) {
  std::vector<ChannelNotification> notices;
  std::vector<ChannelMove> moves;
  remote_user_directory::ReplacedRemoteUser replaced;
  bool shown_changed = false;  // what other servers are shown of a user reported before
  {
    lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
    RemoteUser entry = entry_of(nickname, record, link.generation);
    const RemoteUser joining = remote_user_directory::clone_remote_user(entry);
    auto put = services.directory->replace_remote_user(std::move(entry), true);
    if (!put) return std::unexpected(hook_error::kSyncProjection);
    replaced = std::move(*put);
    shown_changed = replaced.previous && remote_user_directory::link_user_presence(*replaced.previous) !=
                                             remote_user_directory::link_user_presence(joining);
    if (!replaced.channels_kept) {
      if (replaced.previous) {
        auto parted = part_previous(services, *replaced.previous, replaced.previous_channels, notices, moves);
        if (!parted) return std::unexpected(parted.error());
      }
      auto joined = join_remote_user_channels(services, joining, record.channels, notices, moves);
      if (!joined) return std::unexpected(hook_error::kChannelPresence);
    }
  }
  deliver_channel_membership_notifications(services, std::move(notices));
  announce_channel_moves(services, moves, false);
  announce_channel_moves(services, moves, true);
  if (!replaced.previous) return std::nullopt;
  // A known user reported again, as its server does when its share count changes.
  if (shown_changed && services.announcer) services.announcer->user_changed(nickname);
  // The caller takes the previous credential over only when nobody else holds it any more.
  if (replaced.previous->credential && replaced.previous->credential.use_count() > 1) {
    return std::unexpected(hook_error::kSecretShared);
  }
  return std::move(replaced.previous);
}

HookResult<server_link::UpsertNoticeResult> upsert_remote_user_with_notices(const InboundSyncServices& services,
                                                                            std::string_view nickname,
                                                                            server_link::LinkSessionRef link,
                                                                            server_link::IncomingUserRecord record) {
  std::vector<ChannelNotification> notices;
  std::vector<ChannelMove> moves;
  server_link::UpsertNoticeResult result = server_link::UpsertNoticeResult::Added;
  std::uint8_t speed = 0;
  {
    lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
    auto local = services.registry->name_presence_states({std::string(nickname)});
    if (!local) return std::unexpected(hook_error::kLocalSessionLookup);
    if (local->second.front() != session_registry::NamePresence::Absent) {
      return server_link::UpsertNoticeResult::LocalSessionHolds;
    }
    RemoteUser entry = entry_of(nickname, record, link.generation);
    speed = entry.speed;
    auto put = services.directory->replace_remote_user(std::move(entry), false);
    if (!put) return std::unexpected(hook_error::kSyncProjection);
    if (put->previous) {
      auto parted = part_previous(services, *put->previous, put->previous_channels, notices, moves);
      if (!parted) return std::unexpected(parted.error());
      result = server_link::UpsertNoticeResult::Replaced;
    }
  }
  deliver_channel_membership_notifications(services, std::move(notices));
  announce_channel_moves(services, moves, false);
  if (result == server_link::UpsertNoticeResult::Added && services.announcer) {
    services.announcer->user_arrived(nickname, speed);
  }
  return result;
}

HookResult<void> cleanup_colliding_local_sessions(const InboundSyncServices& services, std::string_view nickname) {
  auto sessions = services.registry->lookup_user_sessions(encoding::lowercase_chars(nickname));
  if (!sessions) return std::unexpected(hook_error::kLocalSessionLookup);
  bool stopped = false;
  for (const auto& session : *sessions) {
    auto removed = services.registry->unregister_session(session.share_key, true);
    if (!removed) {
      auto reset = services.registry->clear_session_cleanup_flag(session.share_key);
      return std::unexpected(reset ? hook_error::kLocalSessionCleanup : hook_error::kLocalSessionCleanupRecovery);
    }
    session_registry::raise_stop_signal(session.egress);
    stopped = true;
  }
  if (!stopped) return std::unexpected(hook_error::kCollisionMissing);
  return {};
}

}  // namespace korvane::link_sync_inbound
