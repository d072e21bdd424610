#include "commands/linked/channels/linked_channel_clear.hpp"

#include <optional>
#include <utility>

#include "commands/operator_notices/channels/channel_operator_notices.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_mode.hpp"
#include "state/channels/joins/join_on_behalf.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/store/channel_name.hpp"
#include "wire_text.hpp"

namespace korvane::linked_channels {
namespace {

using link_events::LinkEventDisposition;

// The removal on the blocking pool under the user-ownership lock (every lock it took is
// released when it answers), then the members' notices. A removal that did not take place
// leaves its answer in `answer`.
struct TakenOut {
  std::optional<ChannelAdminOutcome> answer;
  channel_list::ChannelRemoval removal;
};

rt::Awaitable<std::expected<TakenOut, ChannelMembershipError>> take_members_out(const LinkChannelContext& context,
                                                                               const LinkChannelActor& actor,
                                                                               std::string channel, bool drop) {
  channel_list::RemovalLineWriter write_line;
  if (context.write_line) write_line = context.write_line;
  auto removing = channel_list::remove_channel_for_linked_actor_blocking(
      *context.channels, drop, actor.level, std::move(channel), context.lookup.registry, context.directory,
      write_line);
  auto removal = co_await std::move(removing);
  if (!removal) co_return std::unexpected(removal.error());
  TakenOut taken{std::nullopt, std::move(*removal)};
  switch (taken.removal.status) {
    case channel_list::ChannelRemovalStatus::NoSuchChannel:
      taken.answer = ChannelAdminOutcome{};
      break;
    case channel_list::ChannelRemovalStatus::PermissionDenied:
      taken.answer = ChannelAdminOutcome{ChannelAdminKind::Refused,
                                         taken.removal.settings ? taken.removal.settings->name : "", {}};
      break;
    case channel_list::ChannelRemovalStatus::Removed:
      channel_list::deliver_removal_notices(taken.removal.removed, drop ? "channel-drop" : "channel-clear",
                                            write_line);
      break;
  }
  co_return taken;
}

// Each local member that went, as a part to every linked server, one after the other in order.
rt::Awaitable<void> announce_departures(const LinkChannelContext& context, const std::string& channel,
                                        const std::vector<std::string>& departed) {
  for (const std::string& nick : departed) {
    auto announcing =
        channel_joins::announce_channel_membership_to_links(context.links, context.channels, channel, nick, 0, false);
    co_await std::move(announcing);
  }
}

LinkEventDisposition disposition_of(const ChannelAdminResult& result) {
  return result ? LinkEventDisposition::Applied : LinkEventDisposition::Rejected;
}

// The clear (`drop` false) or drop and what follows it.
rt::Awaitable<ChannelAdminResult> remove_for_linked_actor(LinkChannelContext context, LinkChannelActor actor,
                                                          std::string channel, std::string reason, bool drop) {
  if (!context.channels) co_return ChannelAdminOutcome{};
  auto taken = co_await take_members_out(context, actor, std::move(channel), drop);
  if (!taken) co_return std::unexpected(taken.error());
  if (taken->answer) co_return std::move(*taken->answer);
  auto& removed = taken->removal.removed;
  if (drop) {
    co_await announce_departures(context, removed.channel, removed.departed);
    operator_notices::send_channel_drop_notice(context.notices, actor.name, removed.channel, reason);
    co_return ChannelAdminOutcome{ChannelAdminKind::Done, removed.channel, std::move(removed.departed)};
  }
  // The parts of a clear name the channel by its key, as every server keys it.
  const std::string key = channel::channel_key(removed.channel).value_or(removed.channel);
  // The guild peers hear of every member the clear took out, here and of linked servers.
  std::vector<std::string> guild_leavers = removed.departed;
  guild_leavers.insert(guild_leavers.end(), taken->removal.linked_departed.begin(),
                       taken->removal.linked_departed.end());
  if (context.guild_parts && !guild_leavers.empty()) context.guild_parts(std::move(guild_leavers), key);
  co_await announce_departures(context, key, removed.departed);
  operator_notices::send_channel_clear_notice(context.notices, context.notices.locale, actor.name, key, reason);
  ChannelAdminOutcome done{ChannelAdminKind::Done, removed.channel, std::move(removed.departed)};
  if ((taken->removal.settings->mode & channel_membership::kModeRegistered) != 0) co_return done;
  // Somebody who joined since the locks were released keeps the channel.
  auto emptied = channel_membership::drop_unused_channel(context.channels->registry, done.channel);
  if (!emptied) co_return std::unexpected(emptied.error());
  co_return done;
}

}  // namespace

rt::Awaitable<ChannelAdminResult> clear_channel_for_linked_actor(LinkChannelContext context, LinkChannelActor actor,
                                                                 std::string channel, std::string reason) {
  return remove_for_linked_actor(std::move(context), std::move(actor), std::move(channel), std::move(reason), false);
}

rt::Awaitable<ChannelAdminResult> drop_channel_for_linked_actor(LinkChannelContext context, LinkChannelActor actor,
                                                                std::string channel, std::string reason) {
  return remove_for_linked_actor(std::move(context), std::move(actor), std::move(channel), std::move(reason), true);
}

bool is_relayed_channel_removal(std::uint16_t type) {
  return type == protocol::kClearChannelType || type == protocol::kDropChannelType;
}

rt::Awaitable<LinkEventDisposition> apply_relayed_channel_removal(LinkChannelContext context, LinkChannelActor actor,
                                                                  std::uint16_t type, std::string client_payload,
                                                                  bool utf8) {
  const protocol::WireMessage message{type, protocol::Bytes::from_string(std::move(client_payload))};
  const bool drop = type == protocol::kDropChannelType;
  auto decoded = drop ? protocol::decode_drop_channel(message) : protocol::decode_clear_channel(message);
  if (!decoded) co_return LinkEventDisposition::Rejected;
  auto channel = protocol::decode_wire_text(decoded->channel.view(), utf8);
  auto reason = protocol::decode_wire_text(decoded->reason.view(), utf8);
  if (!channel || !reason) co_return LinkEventDisposition::Rejected;
  if (drop) {
    auto dropping = drop_channel_for_linked_actor(std::move(context), std::move(actor), std::move(*channel),
                                                  std::move(*reason));
    const ChannelAdminResult dropped = co_await std::move(dropping);
    co_return disposition_of(dropped);
  }
  auto clearing = clear_channel_for_linked_actor(std::move(context), std::move(actor), std::move(*channel),
                                                 std::move(*reason));
  const ChannelAdminResult cleared = co_await std::move(clearing);
  co_return disposition_of(cleared);
}

}  // namespace korvane::linked_channels
