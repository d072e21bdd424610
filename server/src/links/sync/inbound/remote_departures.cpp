#include "links/sync/inbound/remote_departures.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "base/lock_rank/lock_rank.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/membership/texts/presence_notices.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"

namespace korvane::link_sync_inbound {

namespace {

using remote_user_directory::RemoteUser;

struct Departure {
  RemoteUser user;
  std::vector<std::string> channels;
};

// The step names of the two removals' log lines.
struct DepartureLines {
  std::string_view snapshot;
  std::string_view membership;
  std::string_view notification;
  std::string_view channel_count;
};

constexpr DepartureLines kLinkLines{"disconnect-snapshot", "disconnect-membership", "disconnect-notification",
                                    "disconnect-channel-count"};
constexpr DepartureLines kServerLines{"offline-server-snapshot", "offline-server-membership",
                                      "offline-server-notification", "offline-server-channel-count"};

void log_step(const InboundSyncServices& services, std::string_view step) {
  services.log() << "KORVANE_SERVER_LINK_DEGRADED " << step << '\n';
}

bool is_cloaked(const RemoteUser& user) { return (user.mode_flags & remote_user_directory::kCloakedModeFlag) != 0; }

// The users with their channels and part notices; none when a step failed (logged).
std::optional<std::vector<Departure>> prepare_departures(const InboundSyncServices& services,
                                                         std::vector<RemoteUser> users, const DepartureLines& lines,
                                                         std::vector<ChannelNotification>& notices,
                                                         std::vector<ChannelMove>& moves) {
  std::vector<Departure> departures;
  departures.reserve(users.size());
  for (auto& user : users) {
    auto channels = services.directory->remote_user_channels(user.nickname);
    if (!channels) {
      log_step(services, lines.membership);
      return std::nullopt;
    }
    if (!collect_remote_part_notices(services, user, *channels, notices, moves)) {
      log_step(services, lines.notification);
      return std::nullopt;
    }
    departures.push_back({std::move(user), std::move(*channels)});
  }
  return departures;
}

void announce_removed(const InboundSyncServices& services, const std::vector<Departure>& departures,
                      std::vector<ChannelNotification> notices, const std::vector<ChannelMove>& moves) {
  deliver_channel_membership_notifications(services, std::move(notices));
  announce_channel_moves(services, moves, false);
  if (!services.announcer) return;
  for (const auto& departure : departures) {
    services.announcer->user_departed(departure.user.nickname, departure.user.speed, is_cloaked(departure.user));
  }
}

}  // namespace

bool collect_remote_part_notices(const InboundSyncServices& services, const RemoteUser& user,
                                 const std::vector<std::string>& channels, std::vector<ChannelNotification>& notices,
                                 std::vector<ChannelMove>& moves) {
  std::vector<ChannelNotification> collected;
  for (const auto& channel : channels) {
    channel_membership::PresenceChange change;
    change.nick = user.nickname;
    change.share_count = remote_user_directory::shared_file_count(user);
    change.link_speed = user.speed;
    change.level = user.level;
    change.cloaked = is_cloaked(user);
    change.joined = false;
    auto built = channel_membership::build_channel_presence_notices(services.channels, channel, change);
    if (!built) return false;
    for (auto& notice : built->notifications) collected.push_back(std::move(notice));
  }
  for (auto& notice : collected) notices.push_back(std::move(notice));
  for (const auto& channel : channels) moves.push_back({user.nickname, channel, false});
  return true;
}

void drop_link_users(const InboundSyncServices& services, server_link::LinkGeneration generation) {
  std::vector<ChannelNotification> notices;
  std::vector<ChannelMove> moves;
  std::vector<Departure> departures;
  {
    lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
    auto users = services.directory->remote_users_of_link(generation);
    if (!users) {
      log_step(services, kLinkLines.snapshot);
      return;
    }
    auto prepared = prepare_departures(services, std::move(*users), kLinkLines, notices, moves);
    if (!prepared) return;
    departures = std::move(*prepared);
    services.directory->forget_link(generation);
    if (!channel_membership::forget_linked_server_channels(services.channels, generation)) {
      // The directory removal stays; nobody is told.
      log_step(services, kLinkLines.channel_count);
      return;
    }
  }
  announce_removed(services, departures, std::move(notices), moves);
}

void drop_offline_server_users(const InboundSyncServices& services, server_link::LinkServerId server,
                               server_link::LinkGeneration generation) {
  std::vector<ChannelNotification> notices;
  std::vector<ChannelMove> moves;
  std::vector<Departure> departures;
  {
    lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
    auto users = services.directory->remote_users_of_server(server, generation);
    if (!users) {
      log_step(services, kServerLines.snapshot);
      return;
    }
    auto prepared = prepare_departures(services, std::move(*users), kServerLines, notices, moves);
    if (!prepared) return;
    departures = std::move(*prepared);
    services.directory->forget_remote_server(server, generation);
    for (const auto& departure : departures) {
      for (const auto& channel : departure.channels) {
        if (!channel_membership::track_linked_channel_member(services.channels, generation, channel, false)) {
          log_step(services, kServerLines.channel_count);
          return;
        }
      }
    }
  }
  announce_removed(services, departures, std::move(notices), moves);
}

void announce_departed_users(const InboundSyncServices& services,
                             std::span<const server_link::DepartedUser> departures, std::uint8_t link_speed) {
  if (!services.announcer) return;
  for (const auto& departure : departures) {
    services.announcer->user_departed(departure.nickname, link_speed, departure.quiet);
  }
}

}  // namespace korvane::link_sync_inbound
