#include "commands/linked/channels/relayed_channel_commands.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "message_types.hpp"
#include "commands/linked/channels/linked_channel_kick.hpp"
#include "commands/replies/service_replies.hpp"
#include "ascii_case.hpp"
#include "dotted_quad.hpp"
#include "name_key.hpp"
#include "messages/channels/channel_ban.hpp"
#include "messages/channels/channel_membership.hpp"
#include "messages/channels/channel_mode.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/operator_commands/set_server_passwords.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_text.hpp"

namespace korvane::linked_channels {
namespace {

using link_events::LinkEventDisposition;

constexpr std::uint16_t kPublicMessageType = 402;
constexpr std::uint16_t kRelayedPublicMessageType = 403;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kLevelType = 823;
constexpr std::uint16_t kEmoteType = 824;
constexpr std::uint16_t kLimitType = 826;
constexpr std::uint16_t kKickType = 829;
constexpr std::uint16_t kBanAddType = 422;
constexpr std::uint16_t kBanRemoveType = 423;
constexpr std::uint16_t kBanClearType = 424;
constexpr std::uint16_t kAddressBanType = 8111;
constexpr std::uint16_t kOperatorEmoteType = 8118;
constexpr std::uint16_t kWallopType = 10208;
constexpr std::uint16_t kModeType = 10209;

constexpr LinkEventDisposition kApplied = LinkEventDisposition::Applied;
constexpr LinkEventDisposition kRejected = LinkEventDisposition::Rejected;

// The sender as the directory has it: its level as the link reported it, its cloak.
LinkChannelActor actor_of(const LinkChannelContext& context, const link_events::BroadcastSender& sender) {
  LinkChannelActor actor{sender.name, sender.level, false};
  if (context.directory) {
    const auto entry = context.directory->find_remote_user(sender.name);
    if (entry && *entry) actor.cloaked = ((*entry)->mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
  }
  return actor;
}

std::optional<std::string> text_of(const protocol::Bytes& bytes, bool utf8) {
  return protocol::decode_wire_text(bytes.view(), utf8);
}

LinkEventDisposition text_disposition(bool delivered) { return delivered ? kApplied : kRejected; }

struct ChannelAndText {
  protocol::Bytes channel;
  protocol::Bytes text;
};

template <class Record>
std::optional<ChannelAndText> channel_and_text(protocol::Decoded<Record> decoded) {
  if (!decoded) return std::nullopt;
  return ChannelAndText{std::move(decoded->channel), std::move(decoded->text)};
}

// The channel and text of a relayed 402, 403, 824, 10208 or 8118; none when it is malformed.
std::optional<ChannelAndText> read_channel_text(std::uint16_t type, const protocol::WireMessage& message) {
  switch (type) {
    case kEmoteType: return channel_and_text(protocol::decode_channel_emote(message));
    case kWallopType: return channel_and_text(protocol::decode_channel_wallop(message));
    case kOperatorEmoteType: return channel_and_text(protocol::decode_channel_operator_emote(message));
    default: return channel_and_text(protocol::decode_public_message(message));
  }
}

LinkEventDisposition apply_text(const LinkChannelContext& context, const link_events::BroadcastSender& sender,
                                std::uint16_t type, const protocol::WireMessage& message, bool utf8) {
  const auto read = read_channel_text(type, message);
  if (!read) return kRejected;
  const auto name = text_of(read->channel, utf8);
  if (!name) return kRejected;
  const auto key = channel::normalize_channel_name(*name);
  if (!key || !linked_user_is_in(context, sender.name, *name)) return kRejected;
  const LinkChannelActor actor = actor_of(context, sender);
  return text_disposition(
      deliver_link_channel_text(context, type, actor, read->channel.view(), read->text.view(), utf8).has_value());
}

LinkEventDisposition apply_operator_text(const LinkChannelContext& context, const link_events::BroadcastSender& sender,
                                         std::uint16_t type, const protocol::WireMessage& message, bool utf8) {
  const auto read = read_channel_text(type, message);
  if (!read) return kRejected;
  const LinkChannelActor actor = actor_of(context, sender);
  const auto delivered = deliver_link_channel_operator_text(context, actor, read->channel.view(), read->text.view(),
                                                            utf8, type == kOperatorEmoteType);
  return text_disposition(delivered.has_value());
}

rt::Awaitable<LinkEventDisposition> apply_topic(LinkChannelContext context, link_events::BroadcastSender sender,
                                                protocol::WireMessage message, bool utf8,
                                                std::optional<protocol::ChangeOrder> order) {
  auto decoded = protocol::decode_channel_topic(message);
  if (!decoded) co_return kRejected;
  auto channel = text_of(decoded->channel, utf8);
  if (!channel) co_return kRejected;
  if (!decoded->topic) co_return kApplied;  // a question about the topic: nothing to change
  auto topic = text_of(*decoded->topic, utf8);
  if (!topic) co_return kRejected;
  LinkChannelActor actor = actor_of(context, sender);
  auto applying = apply_link_channel_topic(std::move(context), std::move(actor), std::move(*channel), std::move(*topic),
                                           std::move(order));
  const auto applied = co_await std::move(applying);
  co_return applied ? kApplied : kRejected;
}

rt::Awaitable<LinkEventDisposition> apply_level(LinkChannelContext context, link_events::BroadcastSender sender,
                                                protocol::WireMessage message, bool utf8,
                                                std::optional<protocol::ChangeOrder> order) {
  auto decoded = protocol::decode_set_channel_level(message);
  if (!decoded) co_return kRejected;
  auto channel = text_of(decoded->channel, utf8);
  if (!channel) co_return kRejected;
  const int level = protocol::parse_level_word(decoded->level.view());
  if (level < 0) co_return kApplied;
  LinkChannelActor actor = actor_of(context, sender);
  auto applying = apply_link_channel_level(std::move(context), std::move(actor), std::move(*channel),
                                           static_cast<std::uint64_t>(level), std::move(order));
  const auto applied = co_await std::move(applying);
  co_return applied ? kApplied : kRejected;
}

rt::Awaitable<LinkEventDisposition> apply_limit(LinkChannelContext context, link_events::BroadcastSender sender,
                                                protocol::WireMessage message, bool utf8,
                                                std::optional<protocol::ChangeOrder> order) {
  auto decoded = protocol::decode_set_channel_limit(message);
  if (!decoded) co_return kRejected;
  auto channel = text_of(decoded->channel, utf8);
  if (!channel) co_return kRejected;
  const auto limit = channel_membership::parse_member_limit(decoded->limit.view());
  if (!limit) co_return kApplied;
  LinkChannelActor actor = actor_of(context, sender);
  auto applying = apply_link_channel_limit(std::move(context), std::move(actor), std::move(*channel), *limit,
                                           std::move(order));
  const auto applied = co_await std::move(applying);
  co_return applied ? kApplied : kRejected;
}

rt::Awaitable<LinkEventDisposition> apply_mode(LinkChannelContext context, link_events::BroadcastSender sender,
                                               protocol::WireMessage message, bool utf8,
                                               std::optional<protocol::ChangeOrder> order) {
  auto decoded = protocol::decode_channel_mode(message);
  if (!decoded) co_return kRejected;
  auto channel = text_of(decoded->channel, utf8);
  if (!channel) co_return kRejected;
  std::vector<std::string> words;
  for (const protocol::Bytes& mode : decoded->modes) {
    // A word without a form in the link's encoding is left out; the others still count.
    if (auto word = text_of(mode, utf8)) words.push_back(std::move(*word));
  }
  LinkChannelActor actor = actor_of(context, sender);
  auto applying = apply_link_channel_mode_words(std::move(context), std::move(actor), std::move(*channel),
                                                std::move(words), std::move(order));
  const auto applied = co_await std::move(applying);
  co_return applied ? kApplied : kRejected;
}

rt::Awaitable<LinkEventDisposition> apply_kick(LinkChannelContext context, link_events::BroadcastSender sender,
                                               protocol::WireMessage message, bool utf8) {
  auto decoded = protocol::decode_channel_kick(message);
  if (!decoded) co_return kRejected;
  auto channel = text_of(decoded->channel, utf8);
  auto target = text_of(decoded->user, utf8);
  auto reason = text_of(decoded->reason, utf8);
  if (!channel || !target || !reason) co_return kRejected;
  RelayedKick kick{actor_of(context, sender), std::move(*channel), std::move(*target), std::move(*reason)};
  auto kicking = apply_relayed_channel_kick(std::move(context), std::move(kick));
  co_return co_await std::move(kicking);
}

// The ban of a user's address: the name (before any "!") of a user here or of a linked server,
// folded, "!" and the user's IPv4 address; none when the user is not known or has no address.
std::optional<std::string> address_ban_of(const LinkChannelContext& context, std::string_view target) {
  const std::string_view name = target.substr(0, target.find('!'));
  std::optional<std::array<std::uint8_t, 4>> octets;
  std::string nickname;
  if (const auto& registry = context.lookup.registry) {
    auto found = registry->snapshot_primary_session_of_user(encoding::lowercase_chars(name));
    if (found && *found && (*found)->identity.ipv4_field[0] == 1) {
      const auto& field = (*found)->identity.ipv4_field;
      octets = std::array<std::uint8_t, 4>{field[1], field[2], field[3], field[4]};
      nickname = (*found)->identity.display_name;
    }
  }
  if (!octets && context.directory) {
    auto found = context.directory->find_remote_user(name);
    if (found && *found && (*found)->ipv4) {
      const std::uint32_t address = *(*found)->ipv4;  // first octet highest
      octets = std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(address >> 24),
                                           static_cast<std::uint8_t>(address >> 16),
                                           static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
      nickname = (*found)->nickname;
    }
  }
  if (!octets) return std::nullopt;
  return encoding::ascii_lowercase(nickname) + "!" + encoding::dotted_quad_text(*octets);
}

// The relayed sender changes the channel's bans only where a user here of its level and standing
// could: a Moderator, or an operator of the channel.
rt::Awaitable<LinkEventDisposition> apply_ban(LinkChannelContext context, link_events::BroadcastSender sender,
                                              protocol::WireMessage message, bool utf8,
                                              std::optional<protocol::ChangeOrder> order) {
  auto decoded = protocol::decode_channel_ban_message(message);
  // A ban, removal or address ban naming only the channel has nothing to do; it is no fault.
  if (!decoded && protocol::split_arguments(message.payload.view()).size() == 1) co_return kApplied;
  if (!decoded || decoded->kind == protocol::ChannelBanKind::List) co_return kRejected;
  auto channel = text_of(decoded->first, utf8);
  if (!channel) co_return kRejected;
  std::optional<std::string> target;
  if (decoded->second) {
    target = text_of(*decoded->second, utf8);
    if (!target) co_return kApplied;
  }
  if (!context.channels) co_return kApplied;
  channel_list::BanAction action{channel_list::BanActionKind::Clear, {}};
  switch (decoded->kind) {
    case protocol::ChannelBanKind::Add:
      if (!target) co_return kApplied;
      action = {channel_list::BanActionKind::Add, channel_membership::channel_ban_entry(*target)};
      break;
    case protocol::ChannelBanKind::Remove:
      if (!target) co_return kApplied;
      // In the form the ban was kept in, as a removal made here takes it, so that it names the
      // entry (and its order) the ban it undoes holds.
      action = {channel_list::BanActionKind::Remove, channel_membership::channel_ban_entry(*target)};
      break;
    case protocol::ChannelBanKind::Link: {
      if (!target) co_return kApplied;
      auto pattern = address_ban_of(context, *target);
      if (!pattern) co_return kApplied;
      action = {channel_list::BanActionKind::Add, std::move(*pattern)};
      break;
    }
    case protocol::ChannelBanKind::Clear:
    case protocol::ChannelBanKind::List:
      break;
  }
  channel_list::BanActor actor{sender.name, sender.level};
  const bool ordered = order.has_value();
  const std::string entry = action.text;
  auto changing = channel_list::change_channel_bans_blocking(
      *context.channels, std::move(actor), std::move(*channel), std::move(action),
      linked_entry_ordering(context.notices.server_name.name(), std::move(order)));
  auto changed = co_await std::move(changing);
  // An ordered change that changed the list here may have undone one made here at the same time:
  // the operators are told of it as of a ban change of their own server's users.
  if (ordered && changed && *changed && (*changed)->changed && context.notices.registry) {
    const bool cleared = decoded->kind == protocol::ChannelBanKind::Clear;
    const auto change = cleared ? command_replies::ChannelBanChange::Cleared
                        : decoded->kind == protocol::ChannelBanKind::Remove ? command_replies::ChannelBanChange::Removed
                                                                            : command_replies::ChannelBanChange::Added;
    command_replies::send_channel_ban_notice(context.notices, change, sender.name,
                                             cleared ? std::nullopt : std::optional<std::string_view>(entry),
                                             (*changed)->name);
  }
  co_return kApplied;
}

}  // namespace

bool is_relayed_channel_command(std::uint16_t type) {
  switch (type) {
    case kPublicMessageType:
    case kRelayedPublicMessageType:
    case kTopicType:
    case kLevelType:
    case kEmoteType:
    case kLimitType:
    case kKickType:
    case kBanAddType:
    case kBanRemoveType:
    case kBanClearType:
    case kAddressBanType:
    case kOperatorEmoteType:
    case kWallopType:
    case kModeType:
      return true;
    default:
      return false;
  }
}

rt::Awaitable<LinkEventDisposition> apply_relayed_channel_command(LinkChannelContext context,
                                                                  link_events::BroadcastSender sender,
                                                                  std::uint16_t type, std::string client_payload,
                                                                  bool utf8, std::optional<protocol::ChangeOrder> order) {
  protocol::WireMessage message{type, protocol::Bytes::from_string(std::move(client_payload))};
  switch (type) {
    case kPublicMessageType:
    case kRelayedPublicMessageType:
    case kEmoteType:
      co_return apply_text(context, sender, type, message, utf8);
    case kWallopType:
    case kOperatorEmoteType:
      co_return apply_operator_text(context, sender, type, message, utf8);
    case kTopicType:
      co_return co_await apply_topic(std::move(context), std::move(sender), std::move(message), utf8,
                                     std::move(order));
    case kKickType:
      co_return co_await apply_kick(std::move(context), std::move(sender), std::move(message), utf8);
    case kBanAddType:
    case kBanRemoveType:
    case kBanClearType:
    case kAddressBanType:
      co_return co_await apply_ban(std::move(context), std::move(sender), std::move(message), utf8,
                                   std::move(order));
    default:
      break;
  }
  // The settings below are a Moderator's: a lower sender changes nothing.
  if (sender.level < kModeratorLevel) co_return kApplied;
  switch (type) {
    case kLevelType:
      co_return co_await apply_level(std::move(context), std::move(sender), std::move(message), utf8, std::move(order));
    case kLimitType:
      co_return co_await apply_limit(std::move(context), std::move(sender), std::move(message), utf8, std::move(order));
    case kModeType:
      co_return co_await apply_mode(std::move(context), std::move(sender), std::move(message), utf8, std::move(order));
    default:
      co_return kApplied;
  }
}

}  // namespace korvane::linked_channels
