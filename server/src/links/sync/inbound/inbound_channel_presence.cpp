#include "links/sync/inbound/inbound_channel_presence.hpp"

#include <utility>

#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/membership/texts/presence_notices.hpp"

namespace korvane::link_sync_inbound {

namespace hook_error = server_link::hook_error;
using remote_user_directory::MembershipChange;

server_link::HookResult<std::size_t> join_remote_user_channels(const InboundSyncServices& services,
                                                               const remote_user_directory::RemoteUser& user,
                                                               const std::vector<std::string>& channels,
                                                               std::vector<ChannelNotification>& notices,
                                                               std::vector<ChannelMove>& moves) {
  std::size_t entered = 0;
  for (const auto& channel : channels) {
    const auto added = services.directory->add_remote_user_channel(user.link, user.nickname, channel);
    if (added == MembershipChange::Unchanged) continue;
    if (added != MembershipChange::Changed) return std::unexpected(hook_error::kChannelMembership);
    if (!channel_membership::track_linked_channel_member(services.channels, user.link, channel, true)) {
      return std::unexpected(hook_error::kChannelPresence);
    }
    channel_membership::PresenceChange change;
    change.nick = user.nickname;
    change.share_count = remote_user_directory::shared_file_count(user);
    change.link_speed = user.speed;
    change.level = user.level;
    change.cloaked = (user.mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
    change.joined = true;
    auto built = channel_membership::build_channel_presence_notices(services.channels, channel, change);
    if (!built) return std::unexpected(hook_error::kChannelNotification);
    for (auto& notice : built->notifications) notices.push_back(std::move(notice));
    moves.push_back({user.nickname, channel, true});
    entered += 1;
  }
  return entered;
}

}  // namespace korvane::link_sync_inbound
