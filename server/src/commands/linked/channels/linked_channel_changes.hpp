#pragma once
// A user of a linked server changed a channel, or spoke in it. The channel is one name across the
// network, so it exists here too: the change is checked against the rights a user here would
// need, applied through the channel list service (stored first for a registered channel) and told
// to the members here; mode and topic changes also to the operators. Each operation answers the
// channel's error, none for a channel that does not exist, or the values it left; a refused change
// leaves the value as it was and answers it as both old and new.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/user_lookup/lookup_context.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "links/services/guild_link_hooks.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "state/channels/list/channel_settings_changes.hpp"
#include "state/channels/membership/entry_orders.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "state/channels/traffic/channel_text.hpp"
#include "state/channels/traffic/operator_messages.hpp"

namespace korvane::remote_user_directory {
class RemoteUserDirectory;
}  // namespace korvane::remote_user_directory
namespace korvane::channel_list {
struct ChannelListService;
}  // namespace korvane::channel_list

namespace korvane::linked_channels {

using channel_membership::ChannelMembershipError;

// The level from which a user may change a channel's modes, level and limit.
using channel_membership::kModeratorLevel;

struct LinkChannelContext {
  std::shared_ptr<channel_list::ChannelListService> channels;  // none: there are no channels
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory;
  // Where users are found (the session registry first, then the directory), and the links a
  // local member's part is told to.
  user_lookup::LookupContext lookup;
  privileged_link_broadcast::LinkHandoverContext links;
  // The level display names; none: levels are shown as their numbers.
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;
  std::function<bool()> rtf_allowed;  // whether topics and texts may carry rich text; empty: no
  operator_notices::NoticeDeliveryContext notices;  // without a registry: the operators are not told
  // Where the deliveries' diagnostic lines go (each without its line feed); standard error when
  // empty.
  std::function<void(std::string_view)> write_line;
  // Tells the guild peers of the members a clear removed here, users here and of linked servers
  // (nicknames in order, the channel key), without waiting; empty: no guild.
  std::function<void(std::vector<std::string>, std::string)> guild_parts;
  // Offers a relayed invitation whose invitee nobody here or on the links knows to the guild
  // (inviter, invitee, channel); empty: no guild.
  std::function<void(std::string_view, std::string_view, std::string_view)> guild_invites;
  // Where a linked user's channel text and its leaving a channel here go on to the guild peers;
  // none: no guild.
  std::shared_ptr<const link_services::GuildLinkHooks> guild;
};

// The user of the linked server who made the change, as its directory entry has it.
struct LinkChannelActor {
  std::string name;
  std::uint64_t level = 0;
  bool cloaked = false;
};

// How a linked server's change of a channel's operators, voices or bans takes its place, entry by
// entry: with its order, over lower ones only; without one (a peer that sends none), as the newest
// change here, past the orders the entries hold, from this server's clock and name.
channel_membership::ChannelEntryOrdering linked_entry_ordering(std::string_view own_server,
                                                               std::optional<protocol::ChangeOrder> order);

// Whether the directory lists the channel among those its server reported the user in; a user
// it does not know (or an unreadable directory) is in none.
bool linked_user_is_in(const LinkChannelContext& context, std::string_view user, std::string_view channel);

template <class T>
using LinkChannelAnswer = rt::Awaitable<std::expected<T, ChannelMembershipError>>;

// The known words (+p, -private, +m, ... compared after ASCII lower-casing) in order; others are
// passed over. A link never registers or unregisters a channel here: a channel registered here
// stays so whatever the words say. Refused below Moderator or below the channel's level. With an
// order, a word applies only to a letter whose order it passes (each letter is ordered on its
// own); without one (from a peer that sends none) every word applies, as the latest change here.
LinkChannelAnswer<std::optional<channel_list::ModeChange>> apply_link_channel_mode_words(
    LinkChannelContext context, LinkChannelActor actor, std::string channel, std::vector<std::string> words,
    std::optional<protocol::ChangeOrder> order = std::nullopt);

// The level and the limit are ordered as the topic is: with an order, only over a lower one.
LinkChannelAnswer<channel_list::LevelChange> apply_link_channel_level(
    LinkChannelContext context, LinkChannelActor actor, std::string channel, std::uint64_t level,
    std::optional<protocol::ChangeOrder> order = std::nullopt);

// Refused below Moderator or below the channel's level.
LinkChannelAnswer<std::optional<channel_list::LimitChange>> apply_link_channel_limit(
    LinkChannelContext context, LinkChannelActor actor, std::string channel, std::uint16_t limit,
    std::optional<protocol::ChangeOrder> order = std::nullopt);

// Success also when the change is refused or there is no such channel. An actor of the channel
// (by the directory) changes it with the members' topic notice and the operators' notice; a
// Moderator who is not in it (or unknown to the directory) changes it quietly. A change with an
// order takes effect only over a topic of a lower order (a lost one changes nothing and tells
// nobody: every server keeps the greater); one without (from a peer that sends none) applies as
// it comes, as the latest change here.
LinkChannelAnswer<void> apply_link_channel_topic(LinkChannelContext context, LinkChannelActor actor,
                                                 std::string channel, std::string topic,
                                                 std::optional<protocol::ChangeOrder> order = std::nullopt);

// Public text (402, 403) or an emote (824) as the link sent it, to the members here; once
// delivered, also to the guild peers that share the channel, unless the channel or the text does
// not decode (the members here still get it).
[[nodiscard]] std::expected<void, channel_membership::ChannelTextFailure> deliver_link_channel_text(
    const LinkChannelContext& context, std::uint16_t type, const LinkChannelActor& sender, std::string_view channel,
    std::string_view text, bool utf8);

// The channel wallop (10208) or the operator emote (8118), to the channel operators here.
[[nodiscard]] std::expected<void, channel_membership::ChannelOperatorMessageFailure> deliver_link_channel_operator_text(
    const LinkChannelContext& context, const LinkChannelActor& sender, std::string_view channel, std::string_view text,
    bool utf8, bool emote);

}  // namespace korvane::linked_channels
