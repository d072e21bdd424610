#include "state/channels/membership/channel_setters.hpp"

#include <algorithm>
#include <utility>

#include "messages/channels/channel_membership.hpp"
#include "name_key.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "state/channels/store/channel_name.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

using channel_notifications::MemberAddress;
using channel_notifications::PendingChannelNotifications;

// Runs change(record, state) on the channel of that name under one hold; a missing channel
// passes a null record. The key is made before the lock is taken.
template <class Change>
auto change_channel(const ChannelRegistry& registry, std::string_view channel, Change&& change)
    -> std::expected<std::invoke_result_t<Change&, ChannelRecord*, ChannelRegistryState&>, ChannelMembershipError> {
  const auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto result = registry.state->with([&](ChannelRegistryState& state) {
    const auto found = state.channels.find(*key);
    return change(found == state.channels.end() ? nullptr : &found->second, state);
  });
  if (!result) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*result);
}

// One setting: store it, raise the revision (also for an equal value), copy the display name.
template <class Store>
std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_one(const ChannelRegistry& registry,
                                                                    std::string_view channel, Store&& store) {
  return change_channel(registry, channel, [&](ChannelRecord* record, ChannelRegistryState& state) -> ChannelUpdateOutcome {
    if (record == nullptr) return std::nullopt;
    store(*record);
    ++state.revision;
    return ChannelUpdated{record->name, {}};
  });
}

// The record's member addresses, built again when missing or unlike its members (compared by
// egress, session and encoding, so that a change that did not drop them is still caught).
std::shared_ptr<const std::vector<MemberAddress>> member_addresses_of(ChannelRecord& record) {
  const auto& kept = record.member_addresses;
  const bool current = kept && std::ranges::equal(*kept, record.members, [](const MemberAddress& address, const ChannelMember& member) {
    return address.egress == member.egress && address.session == member.session && address.utf8 == member.utf8;
  });
  if (current) return kept;
  std::vector<MemberAddress> addresses;
  addresses.reserve(record.members.size());
  for (const auto& member : record.members) addresses.push_back({member.egress, member.session, member.utf8});
  record.member_addresses = std::make_shared<const std::vector<MemberAddress>>(std::move(addresses));
  return record.member_addresses;
}

// The folded position of a name in a list; none when absent.
std::optional<std::size_t> folded_index(const std::vector<std::string>& names, std::string_view folded) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (encoding::lowercase_chars(names[i]) == folded) return i;
  }
  return std::nullopt;
}

// The start of an operator change's result: NoSuchChannel for a missing channel, else the
// channel's display name and registration, the outcomes still to come.
OperatorChangeResult operator_result_of(const ChannelRecord* record) {
  OperatorChangeResult result;
  if (record == nullptr) {
    result.outcomes = {OperatorChangeCode::NoSuchChannel};
    return result;
  }
  result.name = record->name;
  result.locally_registered = record->locally_registered;
  return result;
}

bool is_valid_user(std::string_view name, accounts::UserNameMode mode) {
  return accounts::validate_user_name(name, mode).has_value();
}

}  // namespace

std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_channel_level_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::uint64_t level,
    std::optional<protocol::ChangeOrder> order) {
  return set_one(registry, channel, [&](ChannelRecord& record) {
    record.min_level = level;
    if (order) record.level_order = std::move(order);
  });
}

std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_channel_limit_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::uint16_t limit,
    std::optional<protocol::ChangeOrder> order) {
  return set_one(registry, channel, [&](ChannelRecord& record) {
    record.member_limit = limit;
    if (order) record.limit_order = std::move(order);
  });
}

std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_channel_mode_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::uint64_t mode, bool locally_registered,
    std::optional<ChannelModeOrders> orders) {
  return set_one(registry, channel, [&](ChannelRecord& record) {
    if (orders) record.mode_orders = std::move(*orders);
    record.mode = mode & 15;
    record.registered = (record.mode & kModeRegistered) != 0;
    record.is_private = (record.mode & kModePrivate) != 0;
    record.locally_registered = locally_registered;
  });
}

std::expected<ChannelUpdateOutcome, ChannelMembershipError> replace_channel_voices_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::vector<std::string> voices) {
  return set_one(registry, channel, [&](ChannelRecord& record) { record.voices = std::move(voices); });
}

std::expected<ChannelUpdateOutcome, ChannelMembershipError> replace_channel_bans_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::vector<std::string> bans) {
  return set_one(registry, channel, [&](ChannelRecord& record) { record.bans = std::move(bans); });
}

std::expected<ChannelUpdateOutcome, ChannelMembershipError> set_channel_topic_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::string_view topic, bool allow_rtf,
    std::optional<protocol::ChangeOrder> order) {
  if (topic.empty() || !passes_rtf_check(topic, true, allow_rtf)) return ChannelUpdateOutcome{};
  const std::size_t limit = registry.payload_limit;
  return change_channel(registry, channel, [&](ChannelRecord* record, ChannelRegistryState& state) -> ChannelUpdateOutcome {
    if (record == nullptr) return std::nullopt;
    if (order) record->topic_order = std::move(order);
    if (record->topic == topic) return std::nullopt;
    record->topic = std::string(topic);
    ++state.revision;
    channel_notifications::SharedFrameNotices notices;
    for (const bool utf8 : {false, true}) {
      const auto name = protocol::encode_client_text_owned(record->name, utf8);
      const auto text = protocol::encode_client_text_owned(record->topic, utf8);
      if (!name || !text) continue;
      if (auto built = protocol::encode_channel_topic(*name, *text, limit)) notices.frames[utf8] = std::move(*built);
    }
    notices.members = member_addresses_of(*record);
    return ChannelUpdated{record->name, PendingChannelNotifications(std::move(notices))};
  });
}

std::expected<OperatorChangeResult, ChannelMembershipError> change_channel_operators_in_registry(
    const ChannelRegistry& registry, std::uint64_t actor_level, std::string_view channel,
    const std::vector<OperatorChangeTarget>& targets, bool take, accounts::UserNameMode mode) {
  std::vector<std::string> folded_targets;
  folded_targets.reserve(targets.size());
  for (const auto& target : targets) folded_targets.push_back(encoding::lowercase_chars(target.name));
  return change_channel(registry, channel, [&](ChannelRecord* record, ChannelRegistryState& state) {
    OperatorChangeResult result = operator_result_of(record);
    if (record == nullptr) return result;
    if (actor_level < kModeratorLevel) {
      result.outcomes = {OperatorChangeCode::NotPermitted};
      result.operators = record->operators;
      return result;
    }
    if (record->min_level >= kModeratorLevel) {
      result.outcomes = {OperatorChangeCode::OperatorsReset};
      if (!take) {
        result.operators = record->operators;
      } else if (!record->locally_registered && !record->operators.empty()) {
        record->operators.clear();
        ++state.revision;
      }
      return result;
    }
    std::vector<std::string> working = record->operators;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const OperatorChangeTarget& target = targets[i];
      if (target.skip || !is_valid_user(target.name, mode)) {
        result.outcomes.push_back(OperatorChangeCode::InvalidTarget);
        continue;
      }
      const auto found = folded_index(working, folded_targets[i]);
      OperatorChangeCode code = OperatorChangeCode::Done;
      if (!take) {
        if (found) {
          code = OperatorChangeCode::AlreadyOperator;
        } else if (target.is_protected) {
          code = OperatorChangeCode::Protected;
        } else {
          working.push_back(target.name);
        }
      } else if (!found) {
        code = OperatorChangeCode::NotOperator;
      } else if (target.is_protected) {
        code = OperatorChangeCode::Protected;
      } else {
        working.erase(working.begin() + static_cast<std::ptrdiff_t>(*found));
      }
      result.outcomes.push_back(code);
    }
    if (working != record->operators && !record->locally_registered) {
      record->operators = working;
      ++state.revision;
    }
    result.operators = std::move(working);
    result.evaluated = true;
    return result;
  });
}

std::expected<OperatorChangeResult, ChannelMembershipError> grant_linked_channel_operator_in_registry(
    const ChannelRegistry& registry, std::string_view channel, std::string_view user, accounts::UserNameMode mode) {
  const std::string folded = encoding::lowercase_chars(user);
  const bool valid = is_valid_user(user, mode);
  return change_channel(registry, channel, [&](ChannelRecord* record, ChannelRegistryState& state) {
    OperatorChangeResult result = operator_result_of(record);
    if (record == nullptr) return result;
    result.operators = record->operators;
    if ((record->mode & kModeModerated) == 0) {
      result.outcomes = {OperatorChangeCode::OperatorsReset};
    } else if (!valid) {
      result.outcomes = {OperatorChangeCode::InvalidTarget};
    } else if (folded_index(record->operators, folded)) {
      result.outcomes = {OperatorChangeCode::AlreadyOperator};
    } else {
      result.outcomes = {OperatorChangeCode::Done};
      result.operators.emplace_back(user);
      if (!record->locally_registered) {
        record->operators = result.operators;
        ++state.revision;
      }
    }
    return result;
  });
}

std::expected<std::optional<OperatorChangeContext>, ChannelMembershipError> operator_change_context(
    const ChannelRegistry& registry, std::string_view nick, std::uint64_t level, std::string_view channel) {
  const std::string folded = encoding::lowercase_chars(nick);
  return change_channel(registry, channel,
                        [&](ChannelRecord* record, ChannelRegistryState&) -> std::optional<OperatorChangeContext> {
                          if (record == nullptr) return std::nullopt;
                          const bool member = std::ranges::any_of(record->members, [&](const ChannelMember& m) {
                            return encoding::lowercase_chars(m.nickname) == folded;
                          });
                          return OperatorChangeContext{record->name, record->locally_registered, member,
                                                       is_channel_operator(*record, nick, level),
                                                       (record->mode & kModeModerated) != 0};
                        });
}

std::expected<std::optional<VoiceChangeContext>, ChannelMembershipError> voice_change_context(
    const ChannelRegistry& registry, std::string_view channel, std::string_view nick) {
  const std::string folded = encoding::lowercase_chars(nick);
  return change_channel(registry, channel,
                        [&](ChannelRecord* record, ChannelRegistryState&) -> std::optional<VoiceChangeContext> {
                          if (record == nullptr) return std::nullopt;
                          for (const auto& member : record->members) {
                            if (encoding::lowercase_chars(member.nickname) != folded) continue;
                            return VoiceChangeContext{record->name, member.nickname,
                                                      (record->mode & kModeModerated) != 0,
                                                      folded_index(record->voices, folded).has_value()};
                          }
                          return std::nullopt;
                        });
}

}  // namespace korvane::channel_membership
