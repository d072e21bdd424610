#include "commands/linked/relayed/relayed_user_commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "commands/linked/channels/linked_channel_clear.hpp"
#include "commands/linked/channels/linked_channel_creation.hpp"
#include "commands/linked/channels/relayed_channel_commands.hpp"
#include "commands/linked/linked_channel_roles.hpp"
#include "commands/linked/relayed/relayed_bans.hpp"
#include "commands/linked/relayed/relayed_user_updates.hpp"
#include "links/events/broadcast_sender.hpp"
#include "message_types.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

constexpr std::uint64_t kRelayedModerator = 2;
// A held setting passes every level check: the change that set it passed them where it was made.
constexpr std::uint64_t kHeldSettingLevel = 5;

// What a sender below Moderator gets at once, before its command is read.
enum class BelowModerator : std::uint8_t { Checked, Refused, Ignored };

BelowModerator below_moderator_rule(std::uint16_t type) {
  switch (type) {
    case protocol::kClearChannelType:
    case protocol::kCreateChannelType:
    case protocol::kChannelOpGiveType:
    case protocol::kChannelOpTakeType:
    case protocol::kDropChannelType: return BelowModerator::Refused;
    case protocol::kSetChannelLevelType:
    case protocol::kSetChannelLimitType:
    case protocol::kChannelModeType: return BelowModerator::Ignored;
    default: return BelowModerator::Checked;
  }
}

}  // namespace

bool relayed_on_any_route(std::uint16_t type) {
  static constexpr std::array<std::uint16_t, 5> kAnyRoute{protocol::kPublicMessageType, protocol::kPublicMessageRelayType,
                                                          protocol::kChannelInviteType, protocol::kChannelEmoteType,
                                                          protocol::kChannelInviteChannelFirstType};
  return std::ranges::find(kAnyRoute, type) != kAnyRoute.end();
}

bool is_relayed_ban_command(std::uint16_t type) {
  return type == protocol::kBanAddType || type == protocol::kBanRemoveType || type == protocol::kNameBanType ||
         type == protocol::kNameUnbanType;
}

rt::Awaitable<LinkEventDisposition> apply_link_ban_or_channel_text(const LinkedCommandContext& context,
                                                                   const LinkEvent& event) {
  const std::uint16_t type = event.message.type;
  if (event.route != link_events::LinkEventRoute::Broadcast && !relayed_on_any_route(type)) {
    co_return LinkEventDisposition::Rejected;
  }
  if (event.held_setting) {
    // A setting a linked server held when a link formed: it settles by its order alone, as the
    // change that set it did, named after the server of that order.
    if (!event.order) co_return LinkEventDisposition::Rejected;
    if (is_relayed_ban_command(type)) {
      std::optional<std::string> text =
          protocol::decode_wire_text(event.message.payload.view(), link_events::is_utf8(event));
      if (!text) co_return LinkEventDisposition::Rejected;
      RelayedBanCommand command{.sender = event.order->server, .sender_level = kHeldSettingLevel, .text = std::move(*text)};
      co_return co_await apply_relayed_ban_command(context, event, std::move(command));
    }
    link_events::BroadcastSender server{kHeldSettingLevel, event.order->server, event.generation, event.link_id};
    if (is_relayed_channel_role_change(type)) {
      auto changing = apply_relayed_channel_role_change(context, std::move(server), type,
                                                        std::string(event.message.payload.view()),
                                                        link_events::is_utf8(event), false, event.order);
      co_return co_await std::move(changing);
    }
    auto applying = linked_channels::apply_relayed_channel_command(
        linked_channel_context(context), std::move(server), type, std::string(event.message.payload.view()),
        link_events::is_utf8(event), event.order);
    co_return co_await std::move(applying);
  }
  const auto split = link_events::split_sender(event.message.payload.view());
  if (!split) co_return LinkEventDisposition::Rejected;
  std::optional<std::string> nickname = protocol::decode_wire_text(split->sender, link_events::is_utf8(event));
  if (!nickname) co_return LinkEventDisposition::Rejected;
  // Unknown, spelled otherwise, reported by another link or an earlier session of this one, or
  // an unreadable directory: all the same refusal.
  const std::optional<remote_user_directory::RemoteUser> sender =
      link_events::find_reporting_user(context.server.remote_users.get(), *nickname, event);
  if (!sender) co_return LinkEventDisposition::Rejected;

  if (is_relayed_ban_command(type)) {
    std::optional<std::string> text = protocol::decode_wire_text(split->arguments, link_events::is_utf8(event));
    if (!text) co_return LinkEventDisposition::Rejected;
    RelayedBanCommand command{.sender = sender->nickname, .sender_level = sender->level, .text = std::move(*text)};
    co_return co_await apply_relayed_ban_command(context, event, std::move(command));
  }
  if (sender->level < kRelayedModerator) {
    switch (below_moderator_rule(type)) {
      case BelowModerator::Refused: co_return LinkEventDisposition::Rejected;
      case BelowModerator::Ignored: co_return LinkEventDisposition::Applied;
      case BelowModerator::Checked: break;
    }
  }
  if (is_relayed_channel_role_change(type)) {
    link_events::BroadcastSender relayed{sender->level, sender->nickname, event.generation, event.link_id};
    const bool cloaked = (sender->mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
    auto changing = apply_relayed_channel_role_change(context, std::move(relayed), type, std::string(split->arguments),
                                                      link_events::is_utf8(event), cloaked, event.order);
    co_return co_await std::move(changing);
  }
  if (type == protocol::kChannelInviteType || type == protocol::kChannelInviteChannelFirstType) {
    const linked_channels::LinkChannelActor inviter{sender->nickname, sender->level, false};
    co_return linked_channels::apply_relayed_channel_invitation(linked_channel_context(context),
                                                                linked_invitation_place(context), inviter, type,
                                                                split->arguments, link_events::is_utf8(event));
  }
  if (linked_channels::is_relayed_channel_command(type)) {
    link_events::BroadcastSender relayed{sender->level, sender->nickname, event.generation, event.link_id};
    auto applying = linked_channels::apply_relayed_channel_command(linked_channel_context(context), std::move(relayed),
                                                                   type, std::string(split->arguments),
                                                                   link_events::is_utf8(event), event.order);
    co_return co_await std::move(applying);
  }
  if (linked_channels::is_relayed_channel_removal(type)) {
    const bool cloaked = (sender->mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
    linked_channels::LinkChannelActor actor{sender->nickname, sender->level, cloaked};
    auto removing = linked_channels::apply_relayed_channel_removal(linked_channel_context(context), std::move(actor),
                                                                   type, std::string(split->arguments),
                                                                   link_events::is_utf8(event));
    co_return co_await std::move(removing);
  }
  if (type == protocol::kCreateChannelType) {
    const link_events::BroadcastSender creator{sender->level, sender->nickname, event.generation, event.link_id};
    co_return linked_channels::apply_relayed_channel_creation(linked_channel_context(context), creator,
                                                              split->arguments, link_events::is_utf8(event));
  }
  if (is_relayed_user_update(type)) {
    co_return apply_relayed_user_update(context.server.remote_users.get(), type, sender->nickname, split->arguments,
                                        link_events::is_utf8(event));
  }
  // The other channel commands of linked servers are not applied here yet: as
  // for any family this server does not apply, nothing changes and the broadcast goes on.
  co_return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
