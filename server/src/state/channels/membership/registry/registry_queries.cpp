#include "state/channels/membership/registry/registry_queries.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_motd.hpp"
#include "state/channels/membership/texts/notice_steps.hpp"
#include "name_key.hpp"
#include "state/channels/membership/member_levels.hpp"

namespace korvane::channel_membership {
namespace {

// Keys the name, locks, finds the record (null when missing) and hands it to `read`.
template <class Read>
auto with_channel(const ChannelRegistry& registry, std::string_view channel, Read&& read)
    -> std::expected<std::invoke_result_t<Read&, ChannelRecord*>, ChannelMembershipError> {
  const auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto result = registry.state->with([&](ChannelRegistryState& state) {
    const auto found = state.channels.find(*key);
    return read(found == state.channels.end() ? nullptr : &found->second);
  });
  if (!result) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*result);
}

// `folded` is the asked name after the name fold, made before the lock is taken.
bool has_member_named(const ChannelRecord& record, std::string_view folded) {
  for (const auto& member : record.members) {
    if (encoding::lowercase_chars(member.nickname) == folded) return true;
  }
  return false;
}

const ChannelMember* member_of_session(const ChannelRecord& record, const SessionHandle& session) {
  for (const auto& member : record.members) {
    if (member.session == session) return &member;
  }
  return nullptr;
}

std::expected<ChannelSummary, ChannelMembershipError> summary_of(const ChannelRecord& record) {
  auto count = channel_population(record);
  if (!count) return std::unexpected(count.error());
  return ChannelSummary{record.min_level, record.name,  record.topic,  record.motd,
                        record.operators, record.voices, record.bans.entries(), *count,
                        record.mode,      record.member_limit, record.is_private,
                        record.locally_registered, record.anonymous};
}

}  // namespace

std::expected<ChannelPage, ChannelMembershipError> page_channel_summaries(
    const ChannelRegistry& registry, std::optional<std::string_view> cursor, std::uint16_t page_size) {
  std::optional<std::string> cursor_key;
  if (cursor) {
    cursor_key = channel::channel_key(*cursor);
    if (!cursor_key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  }
  auto page = registry.state->with([&](ChannelRegistryState& state) -> std::expected<ChannelPage, ChannelMembershipError> {
    ChannelPage out;
    out.channel_count = state.channels.size();
    out.revision = state.revision;
    if (page_size == 0) return out;
    auto it = cursor_key ? state.channels.upper_bound(*cursor_key) : state.channels.begin();
    for (; it != state.channels.end() && out.summaries.size() <= page_size; ++it) {
      auto summary = summary_of(it->second);
      if (!summary) return std::unexpected(summary.error());
      out.summaries.push_back(std::move(*summary));
    }
    if (out.summaries.size() > page_size) {
      out.summaries.pop_back();
      out.next_cursor = out.summaries.back().name;
    }
    return out;
  });
  if (!page) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*page);
}

std::expected<SessionHandleSet, ChannelMembershipError> channel_member_handles(const ChannelRegistry& registry,
                                                                               std::string_view channel) {
  return with_channel(registry, channel, [](const ChannelRecord* record) {
    SessionHandleSet handles(0, SeededSessionHash{random_hash_seed()});
    if (record != nullptr) {
      for (const auto& member : record->members) handles.insert(member.session);
    }
    return handles;
  });
}

std::expected<std::optional<MemberStatus>, ChannelMembershipError> query_channel_member_status(
    const ChannelRegistry& registry, std::string_view user, std::uint64_t level, std::string_view channel) {
  const std::string folded = encoding::lowercase_chars(user);
  return with_channel(registry, channel, [&](const ChannelRecord* record) -> std::optional<MemberStatus> {
    if (record == nullptr) return std::nullopt;
    return MemberStatus{has_member_named(*record, folded), is_channel_operator(*record, user, level)};
  });
}

std::expected<bool, ChannelMembershipError> is_user_in_channel(const ChannelRegistry& registry,
                                                               std::string_view user, std::string_view channel) {
  const std::string folded = encoding::lowercase_chars(user);
  return with_channel(registry, channel, [&](const ChannelRecord* record) {
    return record != nullptr && has_member_named(*record, folded);
  });
}

std::expected<bool, ChannelMembershipError> channel_has_session(const ChannelRegistry& registry,
                                                                std::string_view channel,
                                                                const SessionHandle& session) {
  return with_channel(registry, channel, [&](const ChannelRecord* record) {
    return record != nullptr && member_of_session(*record, session) != nullptr;
  });
}

std::expected<std::optional<OperatorChannelSnapshot>, ChannelMembershipError> snapshot_channel_for_operator(
    const ChannelRegistry& registry, std::string_view user, std::uint64_t level, std::string_view channel) {
  auto snapshot = with_channel(
      registry, channel,
      [&](const ChannelRecord* record) -> std::expected<std::optional<OperatorChannelSnapshot>, ChannelMembershipError> {
        if (record == nullptr) return std::nullopt;
        if (level < kModeratorLevel && !is_channel_operator(*record, user, level)) {
          return std::unexpected(ChannelMembershipError::PermissionDenied);
        }
        return OperatorChannelSnapshot{record->name, record->locally_registered, record->bans.entries()};
      });
  if (!snapshot) return std::unexpected(snapshot.error());
  return std::move(*snapshot);
}

bool counts_as_channel_operator(const ChannelSettingsSnapshot& settings, std::string_view name, std::uint64_t level) {
  if (level >= kModeratorLevel) return level >= settings.min_level;
  return std::ranges::any_of(settings.operators, [&](const std::string& entry) { return names_equal_folded(entry, name); });
}

std::expected<std::optional<ChannelSettingsSnapshot>, ChannelMembershipError> snapshot_channel_settings(
    const ChannelRegistry& registry, std::string_view channel) {
  return with_channel(registry, channel, [](const ChannelRecord* record) -> std::optional<ChannelSettingsSnapshot> {
    if (record == nullptr) return std::nullopt;
    return ChannelSettingsSnapshot{record->min_level, record->name,  record->topic,
                                   record->operators, record->voices, record->bans.entries(),
                                   record->mode,      record->member_limit, record->locally_registered,
                                   record->topic_order, record->mode_orders,
                                   record->limit_order, record->level_order};
  });
}

std::expected<std::optional<ChannelSpeakPolicy>, ChannelMembershipError> snapshot_channel_speak_policy(
    const ChannelRegistry& registry, std::string_view user, std::uint64_t level, std::string_view channel) {
  return with_channel(registry, channel, [&](const ChannelRecord* record) -> std::optional<ChannelSpeakPolicy> {
    if (record == nullptr) return std::nullopt;
    return ChannelSpeakPolicy{record->min_level, record->name, record->voices, record->locally_registered,
                              (record->mode & kModeModerated) != 0, is_channel_operator(*record, user, level)};
  });
}

std::expected<std::optional<std::string>, ChannelMembershipError> channel_meant_by(const ChannelRegistry& registry,
                                                                                 std::string_view typed,
                                                                                 bool prefix_hash) {
  std::string prefixed = channel::hash_prefixed_channel_name(typed, prefix_hash);
  if (prefixed == typed) return std::nullopt;
  const auto typed_key = channel::channel_key(typed);
  const auto prefixed_key = channel::channel_key(prefixed);
  if (!typed_key || !prefixed_key) return std::nullopt;
  auto found = registry.state->with([&](ChannelRegistryState& state) {
    return !state.channels.contains(*typed_key) && state.channels.contains(*prefixed_key);
  });
  if (!found) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*found) return std::nullopt;
  return prefixed;
}

std::expected<std::optional<std::string>, ChannelMembershipError> read_channel_string_if_member(
    const ChannelRegistry& registry, const SessionHandle& session, std::string_view channel) {
  return with_channel(registry, channel, [&](const ChannelRecord* record) -> std::optional<std::string> {
    if (record == nullptr || member_of_session(*record, session) == nullptr) return std::nullopt;
    return record->name;
  });
}

std::expected<std::optional<std::vector<protocol::Bytes>>, ChannelMembershipError> render_channel_motd_for_member(
    const ChannelRegistry& registry, const SessionHandle& session, std::string_view channel) {
  return with_channel(registry, channel, [&](const ChannelRecord* record) -> std::optional<std::vector<protocol::Bytes>> {
    if (record == nullptr) return std::nullopt;
    const ChannelMember* member = member_of_session(*record, session);
    if (member == nullptr) return std::nullopt;
    return build_channel_motd_frames(record->name, record->motd, member->utf8, registry.payload_limit);
  });
}

std::expected<std::string, ChannelMembershipError> user_display_name_in_channel(
    const ChannelRegistry& registry, std::string_view channel, std::string_view user, std::uint64_t level) {
  const bool leech_identity = registry.anonymous_leech_identity->load();
  return with_channel(registry, channel, [&](ChannelRecord* record) {
    if (record == nullptr) return std::string(user);
    return assign_anonymous_number(*record, user, level, leech_identity);
  });
}

std::expected<std::string, ChannelMembershipError> member_display_name_in_channel(
    const ChannelRegistry& registry, std::string_view channel, std::string_view user) {
  const bool leech_identity = registry.anonymous_leech_identity->load();
  return with_channel(registry, channel, [&](const ChannelRecord* record) {
    if (record == nullptr) return std::string(user);
    return channel_display_name(*record, user, record->anonymous_label, leech_identity);
  });
}

namespace {

// Walks the channel's members under the lock with one notice step per member.
template <class Step>
std::expected<channel_notifications::PendingChannelNotifications, ChannelMembershipError> member_notices(
    const ChannelRegistry& registry, std::string_view channel, Step&& step) {
  auto built = with_channel(registry, channel, [&](const ChannelRecord* record) {
    std::vector<ChannelNotification> notices;
    if (record == nullptr) return notices;
    const ChannelNoticeContext context{record->name, registry.protocol_locale,
                                       static_cast<std::size_t>(registry.payload_limit)};
    for (const auto& member : record->members) {
      if (auto notice = step(context, member)) notices.push_back(std::move(*notice));
    }
    return notices;
  });
  if (!built) return std::unexpected(built.error());
  return channel_notifications::PendingChannelNotifications(std::move(*built));
}

}  // namespace

std::expected<channel_notifications::PendingChannelNotifications, ChannelMembershipError> build_channel_level_notices(
    const ChannelRegistry& registry, std::string_view channel, std::string_view actor, bool actor_cloaked,
    std::string_view level) {
  return member_notices(registry, channel, [&](const ChannelNoticeContext& context, const ChannelMember& member) {
    return level_notice_step(context, actor, actor_cloaked, level, member);
  });
}

std::expected<channel_notifications::PendingChannelNotifications, ChannelMembershipError> build_channel_limit_notices(
    const ChannelRegistry& registry, std::string_view channel, std::string_view actor, bool actor_cloaked,
    std::uint16_t limit) {
  return member_notices(registry, channel, [&](const ChannelNoticeContext& context, const ChannelMember& member) {
    return limit_notice_step(context, actor, actor_cloaked, limit, member);
  });
}

std::expected<channel_notifications::PendingChannelNotifications, ChannelMembershipError> build_channel_topic_notices(
    const ChannelRegistry& registry, std::string_view channel, std::string_view actor, std::string_view actor_level,
    std::string_view topic) {
  return member_notices(registry, channel, [&](const ChannelNoticeContext& context, const ChannelMember& member) {
    return topic_notice_step(context, actor, actor_level, topic, member);
  });
}

}  // namespace korvane::channel_membership
