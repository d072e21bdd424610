#include "commands/linked/channels/linked_channel_changes.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "commands/operator_notices/channels/channel_operator_notices.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "links/extension/change_order.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_mode_text.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_text.hpp"

namespace korvane::linked_channels {
namespace {

using channel_membership::ChannelSettingsSnapshot;

constexpr std::uint64_t kKnownModeBits = 15;
constexpr std::uint16_t kLinkEmoteType = 824;

// "channel text" as the guild carries it (UTF-8), from the link's bytes in its encoding.
std::optional<std::string> guild_line_of(std::string_view channel, std::string_view text, bool utf8) {
  auto name = protocol::decode_wire_text(channel, utf8);
  auto words = protocol::decode_wire_text(text, utf8);
  if (!name || !words) return std::nullopt;
  return *name + ' ' + *words;
}

std::vector<link_extension::ModeLetterChange> mode_letters(const std::vector<std::string>& words) {
  std::vector<link_extension::ModeLetterChange> letters;
  for (const std::string& word : words) {
    const channel_membership::ChannelModeWord* known = channel_membership::find_channel_mode_word(word);
    if (known != nullptr) letters.push_back({known->bit, known->set});
  }
  return letters;
}

// A mode change from a linked server: with its order, each word only over a letter of a lower
// order; without one, every word, as the latest change here.
channel_list::ChannelModeOrdering linked_mode_ordering(const LinkChannelContext& context,
                                                       std::vector<link_extension::ModeLetterChange> letters,
                                                       std::optional<protocol::ChangeOrder> order) {
  channel_list::ChannelModeOrdering ordering;
  ordering.decide = [letters = std::move(letters), order = std::move(order), now = link_extension::change_clock_millis(),
                     own = context.notices.server_name.name()](std::uint64_t bits,
                                                        const channel_membership::ChannelModeOrders& held) {
    auto ordered = order ? link_extension::apply_ordered_mode_words(bits, held, letters, *order)
                         : link_extension::apply_local_mode_words(bits, held, letters, now, own);
    return std::pair{ordered.bits, std::move(ordered.orders)};
  };
  return ordering;
}

// Mode words and limits need Moderator or above, and at least the channel's level.
bool may_change_settings(const LinkChannelActor& actor, const ChannelSettingsSnapshot& settings) {
  return actor.level >= kModeratorLevel && actor.level >= settings.min_level;
}

std::string level_name(const LinkChannelContext& context, std::uint64_t level) {
  if (!context.level_names) return std::to_string(level);
  return user_lookup::level_display_name(*context.level_names, static_cast<std::uint8_t>(level));
}

bool rtf_allowed(const LinkChannelContext& context) { return context.rtf_allowed && context.rtf_allowed(); }


enum class TopicChange : std::uint8_t { Refused, Quiet, Announced };

TopicChange decide_topic_change(const LinkChannelActor& actor, const ChannelSettingsSnapshot& settings,
                                bool in_channel) {
  const bool topic_mode = (settings.mode & channel_membership::kModeTopic) != 0;
  if (!in_channel) return actor.level >= kModeratorLevel ? TopicChange::Quiet : TopicChange::Refused;
  if (actor.level >= kModeratorLevel) {
    return actor.level >= settings.min_level || topic_mode ? TopicChange::Announced : TopicChange::Refused;
  }
  const bool channel_operator = channel_membership::counts_as_channel_operator(settings, actor.name, actor.level);
  return channel_operator || topic_mode ? TopicChange::Announced : TopicChange::Refused;
}

// A change from a linked server: with its order, it wins only over a lower one (`lost`, when
// given, is set when it does not); without one it is the latest change here.
channel_list::ChannelChangeOrdering linked_change_ordering(const LinkChannelContext& context,
                                                           std::optional<protocol::ChangeOrder> order,
                                                           std::shared_ptr<std::atomic<bool>> lost) {
  channel_list::ChannelChangeOrdering ordering;
  if (order) {
    ordering.same_value_stores_order = true;
    ordering.decide = [order = std::move(*order), lost = std::move(lost)](
                          const std::optional<protocol::ChangeOrder>& held) -> std::optional<protocol::ChangeOrder> {
      if (link_extension::order_wins(order, held)) return order;
      if (lost) lost->store(true);
      return std::nullopt;
    };
    return ordering;
  }
  ordering.decide = [now = link_extension::change_clock_millis(), own = context.notices.server_name.name()](
                        const std::optional<protocol::ChangeOrder>& held) {
    return std::optional<protocol::ChangeOrder>(link_extension::next_local_order(now, own, held));
  };
  return ordering;
}

}  // namespace

channel_membership::ChannelEntryOrdering linked_entry_ordering(std::string_view own_server,
                                                               std::optional<protocol::ChangeOrder> order) {
  channel_membership::ChannelEntryOrdering ordering;
  if (order) {
    ordering.linked = std::move(order);
    return ordering;
  }
  ordering.next = [now = link_extension::change_clock_millis(),
                   own = std::string(own_server)](const std::optional<protocol::ChangeOrder>& held) {
    return link_extension::next_local_order(now, own, held);
  };
  return ordering;
}

bool linked_user_is_in(const LinkChannelContext& context, std::string_view user, std::string_view channel) {
  if (!context.directory) return false;
  const auto channels = context.directory->remote_user_channels(user);
  return channels && channel_membership::lists_channel_folded(*channels, channel);
}

LinkChannelAnswer<std::optional<channel_list::ModeChange>> apply_link_channel_mode_words(
    LinkChannelContext context, LinkChannelActor actor, std::string channel, std::vector<std::string> words,
    std::optional<protocol::ChangeOrder> order) {
  if (!context.channels) co_return std::optional<channel_list::ModeChange>{};
  auto settings = channel_membership::snapshot_channel_settings(context.channels->registry, channel);
  if (!settings) co_return std::unexpected(settings.error());
  if (!*settings) co_return std::optional<channel_list::ModeChange>{};
  const ChannelSettingsSnapshot& current = **settings;
  const std::uint64_t old_bits = current.mode & kKnownModeBits;
  if (!may_change_settings(actor, current)) {
    co_return channel_list::ModeChange{current.name, old_bits, old_bits};
  }
  auto letters = mode_letters(words);
  // A change that would leave the bits as they are still stores its order (every other server
  // stores it too); one without an order then changes nothing.
  const std::uint64_t bits = link_extension::apply_local_mode_words(old_bits, {}, letters, 0, "").bits;
  if (bits == old_bits && !order) co_return channel_list::ModeChange{current.name, old_bits, old_bits};
  auto changing = channel_list::set_channel_mode_blocking(
      *context.channels, channel, bits, channel_list::RegistrationRequest::Keep,
      linked_mode_ordering(context, std::move(letters), std::move(order)));
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::unexpected(changed.error());
  if (*changed && (*changed)->old_mode != (*changed)->new_mode && context.notices.registry) {
    const auto& result = **changed;
    operator_notices::send_channel_mode_notice(context.notices, actor.name, result.name,
                                               channel_membership::format_channel_mode_changes(result.old_mode,
                                                                                               result.new_mode));
  }
  co_return std::move(*changed);
}

LinkChannelAnswer<channel_list::LevelChange> apply_link_channel_level(LinkChannelContext context,
                                                                      LinkChannelActor actor, std::string channel,
                                                                      std::uint64_t level,
                                                                      std::optional<protocol::ChangeOrder> order) {
  if (!context.channels) co_return channel_list::LevelChange{};
  auto changing = channel_list::set_channel_level_blocking(*context.channels, channel, actor.level, level,
                                                           linked_change_ordering(context, std::move(order), nullptr));
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::unexpected(changed.error());
  if (changed->outcome != channel_list::LevelOutcome::Changed) co_return std::move(*changed);
  auto announced = channel_membership::build_channel_level_notices(
      context.channels->registry, changed->name.value_or(channel), actor.name, actor.cloaked,
      level_name(context, level));
  if (!announced) co_return std::unexpected(announced.error());
  channel_notifications::flush_membership_notices(*announced);
  co_return std::move(*changed);
}

LinkChannelAnswer<std::optional<channel_list::LimitChange>> apply_link_channel_limit(
    LinkChannelContext context, LinkChannelActor actor, std::string channel, std::uint16_t limit,
    std::optional<protocol::ChangeOrder> order) {
  if (!context.channels) co_return std::optional<channel_list::LimitChange>{};
  auto settings = channel_membership::snapshot_channel_settings(context.channels->registry, channel);
  if (!settings) co_return std::unexpected(settings.error());
  if (!*settings) co_return std::optional<channel_list::LimitChange>{};
  const ChannelSettingsSnapshot& current = **settings;
  if (!may_change_settings(actor, current)) {
    co_return channel_list::LimitChange{current.name, current.member_limit, current.member_limit};
  }
  auto changing = channel_list::set_channel_limit_blocking(*context.channels, channel, limit,
                                                           linked_change_ordering(context, std::move(order), nullptr));
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::unexpected(changed.error());
  if (*changed && (*changed)->old_limit != (*changed)->new_limit) {
    auto announced = channel_membership::build_channel_limit_notices(context.channels->registry, (*changed)->name,
                                                                     actor.name, actor.cloaked, limit);
    if (!announced) co_return std::unexpected(announced.error());
    channel_notifications::flush_membership_notices(*announced);
  }
  co_return std::move(*changed);
}

LinkChannelAnswer<void> apply_link_channel_topic(LinkChannelContext context, LinkChannelActor actor,
                                                 std::string channel, std::string topic,
                                                 std::optional<protocol::ChangeOrder> order) {
  if (!context.channels) co_return std::expected<void, ChannelMembershipError>{};
  const auto& registry = context.channels->registry;
  auto settings = channel_membership::snapshot_channel_settings(registry, channel);
  if (!settings) co_return std::unexpected(settings.error());
  if (!*settings) co_return std::expected<void, ChannelMembershipError>{};
  const ChannelSettingsSnapshot& current = **settings;
  const TopicChange change = decide_topic_change(actor, current, linked_user_is_in(context, actor.name, channel));
  if (change == TopicChange::Refused) co_return std::expected<void, ChannelMembershipError>{};

  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto changing = channel_list::set_channel_topic_blocking(*context.channels, channel, topic, rtf_allowed(context),
                                                           linked_change_ordering(context, std::move(order), lost));
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::unexpected(changed.error());
  if (lost->load()) co_return std::expected<void, ChannelMembershipError>{};
  if (*changed) channel_notifications::flush_membership_notices((*changed)->topic_notices);
  if (change == TopicChange::Quiet) co_return std::expected<void, ChannelMembershipError>{};

  // Announced: the new topic when it took effect, else the one the channel keeps.
  const std::string& shown_topic = *changed ? topic : current.topic;
  const std::string shown_channel = *changed ? (*changed)->name : current.name;
  const std::string actor_level = level_name(context, actor.level);
  auto announced =
      channel_membership::build_channel_topic_notices(registry, shown_channel, actor.name, actor_level, shown_topic);
  if (!announced) co_return std::unexpected(announced.error());
  channel_notifications::flush_membership_notices(*announced);
  if (context.notices.registry) {
    operator_notices::send_channel_topic_notice(context.notices, actor_level, actor.name, shown_channel, shown_topic);
  }
  co_return std::expected<void, ChannelMembershipError>{};
}

std::expected<void, channel_membership::ChannelTextFailure> deliver_link_channel_text(
    const LinkChannelContext& context, std::uint16_t type, const LinkChannelActor& sender, std::string_view channel,
    std::string_view text, bool utf8) {
  if (!context.channels) return std::unexpected(channel_membership::ChannelTextFailure{channel_membership::ChannelTextError::Invalid});
  const auto held = context.channels->policy.held();
  channel_membership::RemoteChannelText request;
  request.message_type = type;
  request.sender = sender.name;
  request.sender_level = sender.level;
  request.sender_cloaked = sender.cloaked;
  request.channel = channel;
  request.text = text;
  request.utf8 = utf8;
  request.byte_limit = held ? held->max_channel_public_bytes : 0;
  request.rtf_allowed = rtf_allowed(context);
  request.write_line = context.write_line;
  // Decoded before the delivery, which takes the raw bytes; a field that does not decode leaves
  // the guild without the line.
  std::optional<std::string> guild_line;
  if (context.guild) guild_line = guild_line_of(channel, text, utf8);
  auto delivered = channel_membership::deliver_linked_channel_text(context.channels->registry, request);
  if (delivered && guild_line) {
    context.guild->relay_link_channel_text_to_guild(sender.name, *guild_line, type == kLinkEmoteType);
  }
  return delivered;
}

std::expected<void, channel_membership::ChannelOperatorMessageFailure> deliver_link_channel_operator_text(
    const LinkChannelContext& context, const LinkChannelActor& sender, std::string_view channel, std::string_view text,
    bool utf8, bool emote) {
  if (!context.channels) {
    return std::unexpected(channel_membership::ChannelOperatorMessageFailure{
        channel_membership::ChannelOperatorMessageError::NoSuchChannel});
  }
  channel_membership::ChannelOperatorMessage message;
  message.sender = sender.name;
  message.sender_level = sender.level;
  message.sender_cloaked = sender.cloaked;
  message.channel = channel;
  message.text = text;
  message.utf8 = utf8;
  message.emote = emote;
  message.write_line = context.write_line;
  return channel_membership::deliver_linked_channel_operator_message(context.channels->registry, message);
}

}  // namespace korvane::linked_channels
