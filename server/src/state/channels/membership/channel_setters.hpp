#pragma once
// The registry side of a channel's settings changes: level, member limit, mode, voice list and
// topic (each one setting of one channel under one hold of the registry lock, the registry
// revision raised by every change), and the operator list changes with the two read-only
// queries that tell a caller what a give or take of operator status or voice would meet. None
// sends: the topic setter hands its 410 frames back as pending notices. For a locally
// registered channel the operator change leaves the record's list alone and answers the list the
// caller persists and projects back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "storage/accounts/user_name_rules.hpp"

namespace korvane::channel_membership {

// A changed channel: its display name after the change, and for a topic the members' notices.
struct ChannelUpdated {
  std::string name;
  channel_notifications::PendingChannelNotifications topic_notices;
};
// None: nothing changed (the channel is missing; for a topic also an empty, refused or equal text).
using ChannelUpdateOutcome = std::optional<ChannelUpdated>;

// A given order is stored with the value (the order of the change that set it).
[[nodiscard]] std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_channel_level_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::uint64_t level,
    std::optional<protocol::ChangeOrder> order = std::nullopt);
[[nodiscard]] std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_channel_limit_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::uint16_t limit,
    std::optional<protocol::ChangeOrder> order = std::nullopt);
// mode = bits AND 15, with REGISTERED and PRIVATE mirrored in their flags; given orders replace
// the letters'.
[[nodiscard]] std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_channel_mode_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::uint64_t mode, bool locally_registered,
    std::optional<ChannelModeOrders> orders = std::nullopt);
[[nodiscard]] std::expected<ChannelUpdateOutcome, ChannelMembershipError> replace_channel_voices_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::vector<std::string> voices);
// The channel's ban list replaced whole; the registry revision moves by one.
[[nodiscard]] std::expected<ChannelUpdateOutcome, ChannelMembershipError> replace_channel_bans_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::vector<std::string> bans);
// An empty text, or one holding "{\rtf" without allow_rtf, is refused before anything is looked
// up. The notices are one 410 per local member in member order, in its encoding; a member who
// cannot be shown the name or the topic is left out. A given order is stored with the topic, also
// when the text stays the same (then with no notices).
[[nodiscard]] std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_channel_topic_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::string_view topic, bool allow_rtf,
    std::optional<protocol::ChangeOrder> order = std::nullopt);

struct OperatorChangeTarget {
  std::string name;
  bool is_protected = false;  // the caller's verdict: this target's status may not change
  bool skip = false;          // the caller's verdict: no valid user
};

enum class OperatorChangeCode : std::uint8_t {
  Done = 0,
  NoSuchChannel = 1,
  NotPermitted = 2,
  AlreadyOperator = 3,
  NotOperator = 4,
  Protected = 5,
  InvalidTarget = 6,
  OperatorsReset = 7,
};

struct OperatorChangeResult {
  std::vector<OperatorChangeCode> outcomes;  // one per target, or one for the whole request
  std::vector<std::string> operators;        // the resulting list
  std::optional<std::string> name;           // none when the channel is missing
  bool locally_registered = false;
  bool evaluated = false;  // the per-target rules ran
  // The order a change made here took (set by the channel list service when it changed a target).
  std::optional<protocol::ChangeOrder> taken;
};

// Gives (take false) or takes operator status for each target in order. Actors below Moderator
// are refused; in a channel of level 2 or more operators cannot be assigned, and a take empties
// the list (of a channel that is not locally registered).
[[nodiscard]] std::expected<OperatorChangeResult, ChannelMembershipError> change_channel_operators_in_registry(
    const ChannelRegistry& registry, std::uint64_t actor_level, std::string_view channel,
    const std::vector<OperatorChangeTarget>& targets, bool take, accounts::UserNameMode mode);

// A linked server's grant: only in a moderated channel.
[[nodiscard]] std::expected<OperatorChangeResult, ChannelMembershipError> grant_linked_channel_operator_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::string_view user, accounts::UserNameMode mode);

struct OperatorChangeContext {
  std::string name;
  bool locally_registered = false;
  bool is_member = false;
  bool is_operator = false;
  bool moderated = false;
};
[[nodiscard]] std::expected<std::optional<OperatorChangeContext>, ChannelMembershipError> operator_change_context(
    const ChannelRegistry& registry, std::string_view nick, std::uint64_t level, std::string_view channel);

struct VoiceChangeContext {
  std::string name;
  std::string member_nick;  // as the member entry holds it
  bool moderated = false;
  bool voiced = false;
};
// None when the channel is missing or no local member has that nick (folded).
[[nodiscard]] std::expected<std::optional<VoiceChangeContext>, ChannelMembershipError> voice_change_context(
    const ChannelRegistry& registry, std::string_view channel, std::string_view nick);

}  // namespace korvane::channel_membership
