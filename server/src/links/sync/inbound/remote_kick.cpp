#include "links/sync/inbound/remote_kick.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "links/extension/remote_kick_notices.hpp"
#include "links/sync/inbound/remote_departures.hpp"
#include "name_key.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::link_sync_inbound {

namespace {

namespace hook_error = server_link::hook_error;
using session_registry::EgressMessage;
using session_registry::SessionSnapshot;

constexpr std::uint8_t kLevelModerator = 2;

// The name the notices give the kicking server: its alias, else its host name; none when the
// server is not known here.
std::optional<std::string> kicking_server_name(const InboundSyncServices& services, server_link::LinkServerId link_id) {
  auto server = services.directory->find_remote_server_by_id(link_id);
  if (!server || !*server) return std::nullopt;
  return (*server)->alias.empty() ? (*server)->name : (*server)->alias;
}

// The removed remote user and its part notices; the error of the first step that failed.
struct RemovedEntry {
  std::optional<remote_user_directory::RemoteUser> user;
  std::vector<ChannelNotification> notices;
  std::vector<ChannelMove> moves;
};

server_link::HookResult<RemovedEntry> remove_remote_entry(const InboundSyncServices& services,
                                                          std::string_view nickname) {
  RemovedEntry removed;
  lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
  auto found = services.directory->lookup_remote_user_channels(nickname);
  if (!found) return std::unexpected(hook_error::kSyncProjection);
  if (!*found) return removed;
  auto& [user, channels] = **found;
  if (!collect_remote_part_notices(services, user, channels, removed.notices, removed.moves)) {
    return std::unexpected(hook_error::kChannelNotification);
  }
  if (!services.directory->remove_remote_user(nickname)) return std::unexpected(hook_error::kSyncProjection);
  for (const auto& channel : channels) {
    if (!channel_membership::track_linked_channel_member(services.channels, user.link, channel, false)) {
      return std::unexpected(hook_error::kChannelPresence);
    }
  }
  removed.user = std::move(user);
  return removed;
}

// The session's notice as its last frame, then its end; its stop signal when it is gone or the
// notice cannot be queued.
void end_kicked_session(const InboundSyncServices& services, const SessionSnapshot& seen,
                        std::optional<protocol::Bytes> frame) {
  auto current = services.registry->snapshot_session(seen.share_key);
  const SessionSnapshot* session = current && *current ? &**current : nullptr;
  if (session && session->identity.level < kLevelModerator && services.record_address) {
    const auto& ipv4 = session->identity.ipv4_field;
    if (ipv4[0] == 1) services.record_address({ipv4[1], ipv4[2], ipv4[3], ipv4[4]});
  }
  bool sent = false;
  if (session && frame) {
    std::vector<protocol::Bytes> frames;
    frames.push_back(std::move(*frame));
    session_registry::EgressTarget target{.id = session->share_key.id,
                                          .generation = session->share_key.generation,
                                          .session_open = session->session_open};
    sent = session_registry::try_send_user_egress(
               session->egress,
               EgressMessage::targeted(EgressMessage::Kind::FramesThenClose, std::move(target), std::move(frames)))
               .has_value();
  }
  if (sent) return;
  session_registry::raise_stop_signal(seen.egress);
  services.log() << "KORVANE_SERVER_LINK_DEGRADED remote-kick-notice\n";
}

}  // namespace

server_link::HookResult<void> apply_remote_kick(const InboundSyncServices& services, std::string_view nickname,
                                                server_link::LinkServerId link_id) {
  std::vector<SessionSnapshot> sessions;
  if (auto local = services.registry->lookup_user_sessions(encoding::lowercase_chars(nickname))) {
    sessions = std::move(*local);
  } else {
    services.log() << "KORVANE_SERVER_LINK_DEGRADED remote-kick-local-lookup\n";
  }
  std::vector<link_extension::RemoteKickNotice> notices;
  if (!sessions.empty()) {
    std::vector<link_extension::KickedSession> kicked;
    kicked.reserve(sessions.size());
    for (const auto& session : sessions) kicked.push_back({session.share_key, session.identity.utf8_text});
    // A removal from another server ending a user here is a collision it saw between this user
    // and one of a third server (or its ban); that server's removal of the name, maybe behind its
    // user's record, may still be on its way: a login of the name waits for it, within the bound
    // (the kick names no link here, so the link's end does not cut the wait short).
    services.directory->awaited_removals().await_after_removal(nickname, 0, link_id,
                                                               remote_user_directory::AwaitedRemovals::Clock::now());
    const auto server = kicking_server_name(services, link_id);
    std::optional<std::string_view> named;
    if (server) named = *server;
    notices = link_extension::render_remote_kick_notices(kicked, named, services.locale, services.max_frame_length);
  }

  auto removed = remove_remote_entry(services, nickname);
  if (!removed) return std::unexpected(removed.error());
  deliver_channel_membership_notifications(services, std::move(removed->notices));
  announce_channel_moves(services, removed->moves, false);
  if (removed->user && services.announcer) {
    const bool quiet = (removed->user->mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
    services.announcer->user_departed(removed->user->nickname, removed->user->speed, quiet);
  }

  for (std::size_t i = 0; i < sessions.size(); ++i) {
    std::optional<protocol::Bytes> frame;
    if (i < notices.size()) frame = std::move(notices[i].frame);
    end_kicked_session(services, sessions[i], std::move(frame));
  }
  return {};
}

}  // namespace korvane::link_sync_inbound
