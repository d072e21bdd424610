#include "guild/connection/guild_initial_exchange.hpp"

#include "guild/channels/guild_shared_channels.hpp"
#include "guild/relay/guild_local_announcements.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "name_key.hpp"
#include "state/channels/list/channel_list_service.hpp"

namespace korvane::guild {
namespace {

// The UserOnline of every local user that can be announced, in the registry's order; none when
// the registry cannot be read. The exchange runs under the peer table's mutex, so nothing here
// asks the share store: each user's count is the one last announced to the guild (a user not
// announced yet is counted as a login announces a first terminal, with none), which is what the
// other peers were told; a count announced after this exchange goes to the new peer as well.
std::vector<UserOnline> local_user_announcements(const GuildService& service, const GuildLocalIdentity& identity) {
  std::vector<UserOnline> announced;
  const auto local = guild_local_server(service);
  if (!local || !local->registry) return announced;
  auto users = local->registry->snapshot_online_users_held();
  if (!users) return announced;
  announced.reserve(users->size());
  for (const auto& user : *users) {
    if (auto online = build_user_online(identity.server_name, user)) announced.push_back(std::move(*online));
  }
  if (local->announced) {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    (void)local->announced->with([&](const GuildAnnouncedUsers& last) {
      for (auto& online : announced) {
        const auto found = last.find(encoding::lowercase_chars(online.nick));
        online.shared = found == last.end() ? 0 : found->second.shared;
      }
    });
  }
  return announced;
}

// The UserOnline of every user known through server links, except the guild users that the links
// report back under their aliases (all of them, when the presence directory cannot tell).
void add_link_user_announcements(GuildService& service, const GuildLocalIdentity& identity,
                                 std::vector<UserOnline>& announced) {
  const auto local = guild_local_server(service);
  if (!local || !local->remote_users) return;
  auto users = remote_user_directory::snapshot_link_users(*local->remote_users);
  if (!users) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=link-users-snapshot");
    return;
  }
  const std::size_t first = announced.size();
  for (const auto& user : *users) {
    if (service.presence().alias_in_use(encoding::lowercase_chars(user.nickname)) != NameUse::Free) continue;
    if (auto online = build_user_online(identity.server_name, user)) announced.push_back(std::move(*online));
  }
  // Each with the login time the other peers were told (or are told from now on).
  if (local->announced) {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    (void)local->announced->with([&](GuildAnnouncedUsers& last) {
      for (std::size_t i = first; i < announced.size(); ++i) stamp_link_user_login(last, announced[i]);
    });
  }
}

}  // namespace

bool build_guild_initial_exchange(GuildService& service, const GuildLocalIdentity& identity,
                                  const std::vector<std::string>& cluster_servers, const GuildPeerSender& sender,
                                  bool shares_channels) {
  std::vector<GuildFrame> frames;
  auto add = [&](const GuildMessage& message) {
    auto frame = frame_guild_message(message);
    if (!frame) return false;
    frames.push_back(std::move(*frame));
    return true;
  };
  if (!add(ServerList{identity.server_name, cluster_servers})) return false;
  std::vector<UserOnline> users = local_user_announcements(service, identity);
  add_link_user_announcements(service, identity, users);
  for (const auto& user : users) {
    if (!add(user)) return false;
  }
  if (const auto runtime = service.channels().get(); runtime && runtime->channels && shares_channels) {
    auto shared = channel_membership::list_shared_channels(runtime->channels->registry);
    if (!shared) service.write_line("KORVANE_GUILD_DEGRADED error_id=channel-snapshot");
    const auto snapshot = shared ? std::move(*shared) : std::vector<channel_membership::SharedChannelView>{};
    for (const auto& message : build_guild_channel_snapshot(service, identity.server_name, snapshot)) {
      if (!add(message)) return false;
    }
  }
  if (!add(UserCount{identity.server_name, static_cast<std::uint32_t>(users.size())})) return false;
  // The connection's limits are set above the exchange, so that a server of any size can join
  // and still has the usual room for what follows it.
  std::uint64_t bytes = 0;
  for (const auto& frame : frames) bytes += frame.size();
  sender.raise_limits(bytes);
  for (auto& frame : frames) {
    if (!sender.push_hard(std::move(frame))) return false;
  }
  return true;
}

}  // namespace korvane::guild
