#include "state/channels/membership/texts/presence_notices.hpp"

#include <algorithm>
#include <optional>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_frames.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "state/channels/membership/member_levels.hpp"

namespace korvane::channel_membership {
namespace {

constexpr std::uint16_t kUserJoined = 406;
constexpr std::uint16_t kUserParted = 407;

void free_nick_number(ChannelRecord& channel, std::string_view nick) {
  const auto entry = channel.name_aliases.find(encoding::lowercase_chars(nick));
  if (entry == channel.name_aliases.end()) return;
  const std::uint16_t number = entry->second;
  channel.name_aliases.erase(entry);
  const bool held = std::any_of(channel.session_aliases.begin(), channel.session_aliases.end(),
                                [&](const auto& alias) { return alias.second == number; });
  if (!held) channel.anonymous_numbers.erase(number);
}

PresenceNotices presence_notices_locked(const ChannelRegistry& registry, ChannelRecord& channel,
                                        const PresenceChange& change) {
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  std::string shown = assign_anonymous_number(channel, change.nick, change.level, leech_identity);
  if (!change.joined) free_nick_number(channel, change.nick);
  const ChannelPresenceEntry entry{std::move(shown), channel.anonymous ? 0 : change.share_count, change.cloaked,
                                   change.link_speed};
  const bool announced_operator = change.joined && is_channel_operator(channel, change.nick, change.level) &&
                                  (change.level <= kUserLevel || change.announce_operator);
  PresenceNotices result;
  for (const auto& member : channel.members) {
    ChannelNotification notification{{}, member.session, member.egress};
    bool skipped = false;
    if (member.level > kUserLevel || !change.cloaked) {
      auto frame = build_channel_member_frame(change.joined ? kUserJoined : kUserParted, channel.name, entry,
                                              member.utf8, registry.payload_limit);
      if (frame) {
        notification.frames.push_back(std::move(*frame));
      } else {
        skipped = true;
      }
    }
    if (!skipped && announced_operator && is_channel_operator(channel, member.nickname, member.level)) {
      auto frame = build_server_chanop_frame(registry.protocol_locale, channel.name, change.server_alias,
                                             std::string_view(entry.nick), member.utf8, registry.payload_limit);
      if (frame) {
        notification.frames.push_back(std::move(*frame));
      } else {
        skipped = true;
      }
    }
    if (skipped) {
      result.encoding_failed = true;
      continue;
    }
    if (!notification.frames.empty()) result.notifications.push_back(std::move(notification));
  }
  return result;
}

// The keys with every channel in which a member has the folded nick added, sorted, each once.
std::vector<std::string> add_channels_seating(const ChannelRegistryState& state, std::vector<std::string> keys,
                                              const std::string& folded) {
  for (const auto& [key, record] : state.channels) {
    if (std::any_of(record.members.begin(), record.members.end(),
                    [&](const ChannelMember& m) { return encoding::lowercase_chars(m.nickname) == folded; })) {
      keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace

std::expected<PresenceNotices, ChannelMembershipError> build_channel_presence_notices(
    const ChannelRegistry& registry, std::string_view channel, const PresenceChange& change) {
  const auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::Encoding);
  auto notices = registry.state->with([&](ChannelRegistryState& state) {
    const auto record = state.channels.find(*key);
    if (record == state.channels.end()) return PresenceNotices{};
    return presence_notices_locked(registry, record->second, change);
  });
  if (!notices) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*notices);
}

std::expected<DepartureReport, ChannelMembershipError> leave_all_channels(const ChannelRegistry& registry,
                                                                          const SessionHandle& session) {
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  auto report = registry.state->with([&](ChannelRegistryState& state) {
    DepartureReport result;
    std::vector<std::string> keys;
    if (const auto index = state.session_channels.find(session); index != state.session_channels.end()) {
      keys.assign(index->second.begin(), index->second.end());
    }
    for (const auto& key : keys) {
      const auto record = state.channels.find(key);
      if (record == state.channels.end()) continue;
      ChannelRecord& channel = record->second;
      const auto leaving = std::find_if(channel.members.begin(), channel.members.end(),
                                        [&](const ChannelMember& m) { return m.session == session; });
      if (leaving == channel.members.end()) continue;
      const bool still_present = std::any_of(channel.members.begin(), channel.members.end(), [&](const ChannelMember& m) {
        return m.session != session && names_equal_folded(m.nickname, leaving->nickname);
      });
      if (still_present) continue;
      result.departed_channels.push_back(channel.name);
      const ChannelPresenceEntry entry{member_display_nick(channel, *leaving, leech_identity),
                                       channel.anonymous ? 0 : leaving->share_count, leaving->cloaked,
                                       leaving->link_speed};
      log_channel_event_now(registry, channel.name, entry.nick, ChannelLogEventKind::Parted);
      // The leaving session's own encoding is checked although nobody receives this frame.
      if (!build_channel_member_frame(kUserParted, channel.name, entry, leaving->utf8, registry.payload_limit)) {
        result.encoding_failed = true;
      }
      for (const auto& member : channel.members) {
        if (member.session == session) continue;
        if (entry.cloaked && member.level <= kUserLevel) continue;
        auto frame = build_channel_member_frame(kUserParted, channel.name, entry, member.utf8, registry.payload_limit);
        if (!frame) {
          result.encoding_failed = true;
          continue;
        }
        result.notifications.push_back(ChannelNotification{{std::move(*frame)}, member.session, member.egress});
      }
    }
    state.session_channels.erase(session);
    state.told_join_refusals.erase(session);
    for (const auto& key : keys) {
      const auto record = state.channels.find(key);
      if (record == state.channels.end()) continue;
      ChannelRecord& channel = record->second;
      release_member_number(channel, session);
      std::erase_if(channel.members, [&](const ChannelMember& m) { return m.session == session; });
      channel.member_addresses.reset();
      const bool linked = std::any_of(channel.linked_member_counts.begin(), channel.linked_member_counts.end(),
                                      [](const auto& count) { return count.second != 0; });
      if (channel.members.empty() && !channel.registered && !linked) state.channels.erase(record);
    }
    ++state.revision;
    return result;
  });
  if (!report) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*report);
}

std::expected<std::vector<ChannelNotification>, ChannelMembershipError> project_cloak_into_channels(
    const ChannelRegistry& registry, const SessionHandle& session, bool cloaked) {
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  auto result = registry.state->with(
      [&](ChannelRegistryState& state) -> std::expected<std::vector<ChannelNotification>, ChannelMembershipError> {
        const auto index = state.session_channels.find(session);
        if (index == state.session_channels.end()) return std::unexpected(ChannelMembershipError::StaleSession);
        std::optional<std::string> nick;
        for (const auto& key : index->second) {
          const auto record = state.channels.find(key);
          if (record == state.channels.end()) continue;
          for (const auto& member : record->second.members) {
            if (member.session == session) nick = member.nickname;
          }
          if (nick) break;
        }
        std::vector<ChannelNotification> notifications;
        if (!nick) return notifications;
        const std::string folded = encoding::lowercase_chars(*nick);
        const auto is_user = [&](const ChannelMember& m) { return encoding::lowercase_chars(m.nickname) == folded; };
        const auto keys =
            add_channels_seating(state, std::vector<std::string>(index->second.begin(), index->second.end()), folded);
        for (const auto& key : keys) {
          const auto record = state.channels.find(key);
          if (record == state.channels.end() || record->second.members.empty()) continue;
          ChannelRecord& channel = record->second;
          for (auto& member : channel.members) {
            if (is_user(member)) member.cloaked = cloaked;
          }
          for (const auto& subject : channel.members) {
            if (!is_user(subject)) continue;
            const ChannelPresenceEntry entry{member_display_nick(channel, subject, leech_identity),
                                             channel.anonymous ? 0 : subject.share_count, cloaked, subject.link_speed};
            for (const auto& other : channel.members) {
              if (is_user(other) || other.level > kUserLevel) continue;
              auto frame = build_channel_member_frame(cloaked ? kUserParted : kUserJoined, channel.name, entry,
                                                      other.utf8, registry.payload_limit);
              if (!frame) continue;
              notifications.push_back(ChannelNotification{{std::move(*frame)}, other.session, other.egress});
            }
          }
        }
        return notifications;
      });
  if (!result) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*result);
}

std::expected<std::vector<std::string>, ChannelMembershipError> snapshot_session_channels(
    const ChannelRegistry& registry, const SessionHandle& session) {
  auto keys = registry.state->with([&](const ChannelRegistryState& state) {
    std::vector<std::string> found;
    if (const auto index = state.session_channels.find(session); index != state.session_channels.end()) {
      found.assign(index->second.begin(), index->second.end());
    }
    std::sort(found.begin(), found.end());
    return found;
  });
  if (!keys) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*keys);
}

std::expected<std::vector<ChannelNotification>, ChannelMembershipError> project_channel_visibility(
    const ChannelRegistry& registry, const LevelVisibilityTarget& target, std::uint64_t old_level,
    std::uint64_t new_level) {
  std::vector<ChannelNotification> notifications;
  if ((old_level >= kModeratorLevel) == (new_level >= kModeratorLevel) || target.nick.empty()) {
    return notifications;
  }
  const std::uint16_t type = new_level >= kModeratorLevel ? kUserParted : kUserJoined;
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  const std::string folded = encoding::lowercase_chars(target.nick);
  const auto is_target = [&](const ChannelMember& m) { return encoding::lowercase_chars(m.nickname) == folded; };
  auto built = registry.state->with([&](ChannelRegistryState& state) {
    std::vector<std::string> keys;
    for (const auto& name : target.channels) {
      if (auto key = channel::channel_key(name)) keys.push_back(std::move(*key));
    }
    if (target.local) {
      keys = add_channels_seating(state, std::move(keys), folded);
    } else {
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    for (const auto& key : keys) {
      const auto record = state.channels.find(key);
      if (record == state.channels.end()) continue;
      ChannelRecord& channel = record->second;
      const auto own = std::find_if(channel.members.begin(), channel.members.end(), is_target);
      const ChannelPresenceEntry shown =
          own != channel.members.end()
              ? ChannelPresenceEntry{member_display_nick(channel, *own, leech_identity),
                                     channel.anonymous ? 0 : own->share_count, own->cloaked, own->link_speed}
              : ChannelPresenceEntry{assign_anonymous_number(channel, target.nick, new_level, leech_identity),
                                     channel.anonymous ? 0 : target.share_count, false, target.link_speed};
      for (const auto& member : channel.members) {
        if (is_target(member) || is_channel_operator(channel, member.nickname, member.level)) continue;
        auto frame = build_channel_member_frame(type, channel.name, shown, member.utf8, registry.payload_limit);
        if (!frame) continue;
        notifications.push_back(ChannelNotification{{std::move(*frame)}, member.session, member.egress});
      }
    }
  });
  if (!built) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return notifications;
}

std::expected<void, ChannelMembershipError> project_channel_member_level(const ChannelRegistry& registry,
                                                                         std::string_view nick, std::uint8_t level) {
  const std::string folded = encoding::lowercase_chars(nick);
  auto done = registry.state->with([&](ChannelRegistryState& state) {
    for (auto& [key, channel] : state.channels) {
      for (auto& member : channel.members) {
        if (encoding::lowercase_chars(member.nickname) == folded) member.level = level;
      }
    }
  });
  if (!done) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return {};
}

}  // namespace korvane::channel_membership
