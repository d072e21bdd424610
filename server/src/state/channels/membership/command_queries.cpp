#include "state/channels/membership/command_queries.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "name_key.hpp"
#include "state/channels/membership/member_levels.hpp"

namespace korvane::channel_membership {
namespace {

bool is_voiced(const ChannelRecord& record, std::string_view nickname) {
  if ((record.mode & kModeModerated) == 0 || record.voices.empty()) return false;
  const std::string folded = encoding::lowercase_chars(nickname);
  return std::any_of(record.voices.begin(), record.voices.end(),
                     [&](const std::string& voice) { return encoding::lowercase_chars(voice) == folded; });
}

// The session's channels as (serial, display name) pairs; none for an unknown session.
std::optional<std::vector<std::pair<std::uint64_t, std::string>>> session_channels(
    const ChannelRegistryState& state, const SessionHandle& session) {
  const auto found = state.session_channels.find(session);
  if (found == state.session_channels.end()) return std::nullopt;
  std::vector<std::pair<std::uint64_t, std::string>> channels;
  for (const auto& key : found->second) {
    const auto record = state.channels.find(key);
    if (record != state.channels.end()) channels.emplace_back(record->second.serial, record->second.name);
  }
  return channels;
}

}  // namespace

std::expected<std::uint64_t, ChannelMembershipError> count_channels(const ChannelRegistry& registry) {
  auto count = registry.state->with([](ChannelRegistryState& state) -> std::uint64_t { return state.channels.size(); });
  if (!count) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return *count;
}

std::expected<std::uint64_t, ChannelMembershipError> read_channel_registry_revision(const ChannelRegistry& registry) {
  auto revision = registry.state->with([](ChannelRegistryState& state) { return state.revision; });
  if (!revision) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return *revision;
}

std::vector<ChannelMemberRow> build_channel_member_rows(const ChannelRecord& record, bool anonymous_leech_identity) {
  std::vector<ChannelMemberRow> rows;
  rows.reserve(record.members.size());
  for (const auto& member : record.members) {
    ChannelMemberRow row{member.level, member.nickname, member_display_nick(record, member, anonymous_leech_identity),
                         false, false};
    if (member.level <= kUserLevel) {
      row.is_operator = is_channel_operator(record, member.nickname, member.level);
      row.voiced = is_voiced(record, member.nickname);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::vector<ChannelListRow>, ChannelMembershipError> snapshot_channel_list(
    const ChannelRegistry& registry) {
  const bool leech_identity = registry.anonymous_leech_identity->load();
  auto rows = registry.state->with(
      [&](ChannelRegistryState& state) -> std::expected<std::vector<ChannelListRow>, ChannelMembershipError> {
        std::vector<ChannelListRow> out;
        out.reserve(state.channels.size());
        for (const auto& [key, record] : state.channels) {
          auto total = channel_population(record);
          if (!total) return std::unexpected(total.error());
          out.push_back(ChannelListRow{
              record.serial, record.min_level, record.name, record.topic, *total,
              build_channel_member_rows(record, leech_identity), record.operators, record.voices,
              record.mode, record.anonymous ? std::optional(record.anonymous_label) : std::nullopt,
              record.member_limit, record.registered, record.is_private});
        }
        return out;
      });
  if (!rows) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*rows) return std::unexpected(rows->error());
  auto out = std::move(**rows);
  std::sort(out.begin(), out.end(), [](const ChannelListRow& a, const ChannelListRow& b) { return a.serial < b.serial; });
  return out;
}

std::expected<std::vector<ChannelListEntry>, ChannelMembershipError> snapshot_channel_list_entries(
    const ChannelRegistry& registry) {
  auto entries = registry.state->with(
      [&](ChannelRegistryState& state) -> std::expected<std::vector<ChannelListEntry>, ChannelMembershipError> {
        std::vector<ChannelListEntry> out;
        out.reserve(state.channels.size());
        for (const auto& [key, record] : state.channels) {
          auto total = channel_population(record);
          if (!total) return std::unexpected(total.error());
          out.push_back(ChannelListEntry{record.serial, record.min_level, record.name, record.topic, *total,
                                         record.is_private, record.registered, record.member_limit});
        }
        return out;
      });
  if (!entries) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*entries) return std::unexpected(entries->error());
  auto out = std::move(**entries);
  std::sort(out.begin(), out.end(),
            [](const ChannelListEntry& a, const ChannelListEntry& b) { return a.serial < b.serial; });
  return out;
}

std::vector<std::string> list_session_channel_names(const ChannelRegistry& registry, const SessionHandle& session) {
  auto names = registry.state->with([&](ChannelRegistryState& state) {
    std::vector<std::string> out;
    if (auto channels = session_channels(state, session)) {
      for (auto& [serial, name] : *channels) out.push_back(std::move(name));
    }
    return out;
  });
  if (!names) return {};
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

std::expected<std::vector<std::string>, ChannelMembershipError> list_session_channels_in_creation_order(
    const ChannelRegistry& registry, const SessionHandle& session) {
  auto channels = registry.state->with([&](ChannelRegistryState& state) { return session_channels(state, session); });
  if (!channels) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*channels) return std::unexpected(ChannelMembershipError::StaleSession);
  auto& pairs = **channels;
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (auto& [serial, name] : pairs) names.push_back(std::move(name));
  return names;
}

std::expected<std::vector<std::string>, ChannelMembershipError> select_existing_channel_names(
    const ChannelRegistry& registry, std::span<const std::string> names) {
  std::set<std::string, std::less<>> keys;
  for (const auto& name : names) {
    if (auto key = channel::channel_key(name)) keys.insert(std::move(*key));
  }
  auto selected = registry.state->with([&](ChannelRegistryState& state) {
    std::vector<std::pair<std::uint64_t, std::string>> found;
    for (const auto& key : keys) {
      const auto record = state.channels.find(key);
      if (record != state.channels.end() && channel::is_valid_channel_name(record->second.name)) {
        found.emplace_back(record->second.serial, record->second.name);
      }
    }
    return found;
  });
  if (!selected) return std::unexpected(ChannelMembershipError::LockPoisoned);
  std::sort(selected->begin(), selected->end());
  std::vector<std::string> out;
  out.reserve(selected->size());
  for (auto& [serial, name] : *selected) out.push_back(std::move(name));
  return out;
}

std::expected<std::vector<ConsoleMemberRow>, ChannelMembershipError> snapshot_channel_members_for_console(
    const ChannelRegistry& registry, std::string_view channel, std::uint64_t viewer_level) {
  const auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto rows = registry.state->with(
      [&](ChannelRegistryState& state) -> std::expected<std::vector<ConsoleMemberRow>, ChannelMembershipError> {
        const auto found = state.channels.find(*key);
        if (found == state.channels.end()) return std::unexpected(ChannelMembershipError::InvalidChannel);
        const ChannelRecord& record = found->second;
        std::vector<ConsoleMemberRow> out;
        for (const auto& member : record.members) {
          if (member.cloaked && viewer_level < kModeratorLevel) continue;
          out.push_back(ConsoleMemberRow{member.nickname,
                                         record.anonymous ? std::nullopt : std::optional(member.share_count),
                                         member.cloaked, member.link_speed});
        }
        return out;
      });
  if (!rows) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*rows) return std::unexpected(rows->error());
  auto out = std::move(**rows);
  std::stable_sort(out.begin(), out.end(),
                   [](const ConsoleMemberRow& a, const ConsoleMemberRow& b) { return a.nickname < b.nickname; });
  return out;
}

std::vector<SessionMemberRow> build_session_member_rows(const ChannelRegistry& registry, std::string_view channel,
                                                        std::span<const SessionMemberSource> entries) {
  std::vector<SessionMemberRow> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    auto name = user_display_name_in_channel(registry, channel, entry.nickname, entry.level);
    rows.push_back(SessionMemberRow{name ? std::move(*name) : entry.nickname, entry.share_count,
                                    (entry.flag_word & 2U) != 0, entry.link_speed});
  }
  return rows;
}

}  // namespace korvane::channel_membership
