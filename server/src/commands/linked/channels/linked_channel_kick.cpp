#include "commands/linked/channels/linked_channel_kick.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "state/channels/joins/join_on_behalf.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/traffic/notice_fanout.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::linked_channels {
namespace {

using link_events::LinkEventDisposition;
using channel_notifications::ChannelNotification;

void write_kick_line(const LinkChannelContext& context, std::string_view line) {
  channel_membership::write_channel_text_line(context.write_line, line);
}

// The members' notices of this kick, each recipient's in one batch.
void deliver_kick_notices(std::vector<ChannelNotification> batch) {
  channel_notifications::PendingChannelNotifications pending(std::move(batch));
  channel_notifications::flush_membership_notices(pending);
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_relayed_channel_kick(LinkChannelContext context, RelayedKick kick) {
  if (!context.channels || !context.lookup.registry || !context.directory) co_return LinkEventDisposition::Applied;
  const auto& registry = context.channels->registry;
  auto settings = channel_membership::snapshot_channel_settings(registry, kick.channel);
  if (!settings) co_return LinkEventDisposition::Rejected;
  if (!*settings) co_return LinkEventDisposition::Applied;
  const std::string channel = (*settings)->name;
  // The actor is a member by what its server reported, and operates the channel as a user here would.
  const auto actor_channels = context.directory->remote_user_channels(kick.actor.name);
  if (!actor_channels) co_return LinkEventDisposition::Rejected;
  if (!channel_membership::lists_channel_folded(*actor_channels, channel) ||
      !channel_membership::counts_as_channel_operator(**settings, kick.actor.name, kick.actor.level)) {
    co_return LinkEventDisposition::Applied;
  }

  auto resolved = user_lookup::resolve_user_with_server(context.lookup, kick.target);
  if (!resolved) co_return LinkEventDisposition::Rejected;
  if (!*resolved) co_return LinkEventDisposition::Applied;
  const auto& target = **resolved;
  auto target_status = channel_membership::query_channel_member_status(registry, target.name, target.level, channel);
  if (!target_status || !*target_status) co_return LinkEventDisposition::Rejected;
  std::optional<remote_user_directory::RemoteUser> linked_member;
  auto entry = context.directory->lookup_remote_user_channels(target.name);
  if (!entry) co_return LinkEventDisposition::Rejected;
  if (*entry && channel_membership::lists_channel_folded((*entry)->second, channel)) linked_member = std::move((*entry)->first);
  if (!(*target_status)->is_member && !linked_member) co_return LinkEventDisposition::Applied;
  if (!channel_membership::may_kick_member(kick.actor.level, target.level, (*target_status)->is_operator)) {
    co_return LinkEventDisposition::Applied;
  }

  // Built before anybody leaves, so the target sees it too.
  auto kick_notices = channel_membership::build_channel_kick_notices(registry, channel, kick.actor.name,
                                                                     kick.actor.cloaked, target.name, kick.reason);
  if (!kick_notices) co_return LinkEventDisposition::Rejected;
  std::vector<ChannelNotification> batch =
      channel_notifications::PendingChannelNotifications(std::move(*kick_notices)).take();

  if (const auto* local = std::get_if<session_registry::LocalTarget>(&target.terminal)) {
    std::vector<session_registry::SessionHandle> leavers;
    std::vector<std::shared_ptr<const session_registry::UserEgress>> egress;
    for (const auto& terminal : user_lookup::collect_user_terminals(context.lookup, *local)) {
      if (const auto* session = std::get_if<session_registry::LocalTarget>(&terminal)) {
        leavers.push_back(session->handle);
        egress.push_back(std::make_shared<const session_registry::UserEgress>(session->snapshot.egress));
      }
    }
    auto parting = channel_list::part_sessions_blocking(*context.channels, leavers, channel, context.lookup.registry);
    auto parted = co_await std::move(parting);
    if (!parted) {
      deliver_kick_notices(std::move(batch));
      co_return LinkEventDisposition::Rejected;
    }
    bool anyone_left = false;
    for (std::size_t i = 0; i < parted->size(); ++i) {
      auto& outcome = (*parted)[i];
      anyone_left = anyone_left || outcome.changed;
      for (auto& notice : outcome.notices) batch.push_back(std::move(notice));
      if (!outcome.frames.empty()) batch.push_back({std::move(outcome.frames), leavers[i], egress[i]});
    }
    deliver_kick_notices(std::move(batch));
    if (anyone_left && context.guild) context.guild->relay_link_channel_membership_to_guild(false, target.name, channel);
    if (anyone_left) {
      auto announcing = channel_joins::announce_channel_membership_to_links(context.links, context.channels, channel,
                                                                            target.name, target.level, false);
      co_await std::move(announcing);
    }
    co_return LinkEventDisposition::Applied;
  }

  const auto* remote = std::get_if<user_lookup::RemoteTerminal>(&target.terminal);
  if (!linked_member || remote == nullptr || remote->user.link != linked_member->link ||
      remote->user.server_id != linked_member->server_id) {
    deliver_kick_notices(std::move(batch));
    co_return LinkEventDisposition::Rejected;
  }
  deliver_kick_notices(std::move(batch));
  const auto dropped = context.directory->drop_remote_user_channel(linked_member->link, linked_member->nickname, channel);
  if (dropped != remote_user_directory::MembershipChange::Changed) co_return LinkEventDisposition::Applied;
  if (!channel_membership::track_linked_channel_member(registry, linked_member->link, channel, false)) {
    write_kick_line(context, "KORVANE_CHANNEL_KICK_DEGRADED linked-count");
  }
  if (context.guild) context.guild->relay_link_channel_membership_to_guild(false, linked_member->nickname, channel);
  co_return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_channels
