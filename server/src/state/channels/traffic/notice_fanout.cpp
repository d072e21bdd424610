#include "state/channels/traffic/notice_fanout.hpp"

#include <algorithm>

#include "message_types.hpp"
#include "messages/channels/channel_membership.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_frames.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "state/channels/membership/texts/notice_steps.hpp"
#include "state/channels/store/channel_name.hpp"

namespace korvane::channel_membership {
namespace {

using channel_notifications::ChannelNotification;

std::expected<std::string, ChannelMembershipError> notice_key(std::string_view channel) {
  if (!channel::is_valid_channel_name(channel)) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  return std::move(*key);
}

// Runs `build` on the record under the lock; an empty list for a missing channel.
template <class Build>
std::expected<NoticeList, ChannelMembershipError> with_record(const ChannelRegistry& registry, std::string_view channel,
                                                              Build&& build) {
  auto key = notice_key(channel);
  if (!key) return std::unexpected(key.error());
  auto built = registry.state->with([&](ChannelRegistryState& state) {
    const auto record = state.channels.find(*key);
    if (record == state.channels.end()) return NoticeList{};
    return build(record->second);
  });
  if (!built) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*built);
}

bool leech_identity_of(const ChannelRegistry& registry) {
  return registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
}

}  // namespace

void deliver_channel_notices(NoticeList notices, channel_notifications::NotificationKind kind,
                             const ChannelTextLineWriter& write_line) {
  const auto counts = channel_notifications::deliver_coalesced_notifications(std::move(notices));
  report_channel_delivery(write_line, {}, 0, counts, kind);
}

std::expected<NoticeList, ChannelMembershipError> build_channel_kick_notices(const ChannelRegistry& registry,
                                                                              std::string_view channel,
                                                                              std::string_view actor, bool actor_cloaked,
                                                                              std::string_view target,
                                                                              std::string_view reason) {
  const bool leech_identity = leech_identity_of(registry);
  return with_record(registry, channel, [&](const ChannelRecord& record) {
    const std::string actor_shown = channel_display_name(record, actor, "Operator", leech_identity);
    const std::string target_shown = channel_display_name(record, target, record.anonymous_label, leech_identity);
    const ChannelNoticeContext context{record.name, registry.protocol_locale,
                                       static_cast<std::size_t>(registry.payload_limit)};
    NoticeList out;
    for (const auto& member : record.members) {
      if (auto notice = kick_notice_step(context, actor_shown, actor_cloaked, target_shown, reason, member)) {
        out.push_back(std::move(*notice));
      }
    }
    return out;
  });
}

std::expected<NoticeList, ChannelMembershipError> build_channel_voice_notices(const ChannelRegistry& registry,
                                                                               std::string_view channel,
                                                                               std::string_view actor,
                                                                               std::string_view target, bool given,
                                                                               bool server_actor) {
  const bool leech_identity = leech_identity_of(registry);
  return with_record(registry, channel, [&](const ChannelRecord& record) {
    const std::string actor_shown =
        server_actor ? std::string(actor) : channel_display_name(record, actor, "Operator", leech_identity);
    const std::string target_shown = channel_display_name(record, target, record.anonymous_label, leech_identity);
    const ChannelNoticeContext context{record.name, registry.protocol_locale,
                                       static_cast<std::size_t>(registry.payload_limit)};
    NoticeList out;
    for (const auto& member : record.members) {
      if (auto notice = voice_notice_step(context, record, actor_shown, target_shown, given, server_actor, member)) {
        out.push_back(std::move(*notice));
      }
    }
    return out;
  });
}

std::expected<void, ChannelMembershipError> announce_flood_muzzle(const ChannelRegistry& registry,
                                                                  std::string_view channel, std::string_view flooder,
                                                                  bool notify_flooder,
                                                                  const ChannelTextLineWriter& write_line) {
  const bool leech_identity = leech_identity_of(registry);
  auto notices = with_record(registry, channel, [&](const ChannelRecord& record) {
    const std::string shown = channel_display_name(record, flooder, record.anonymous_label, leech_identity);
    const ChannelNoticeContext context{record.name, registry.protocol_locale,
                                       static_cast<std::size_t>(registry.payload_limit)};
    return build_flood_muzzle_notices(context, record, flooder, shown, notify_flooder);
  });
  if (!notices) return std::unexpected(notices.error());
  deliver_channel_notices(std::move(*notices), channel_notifications::NotificationKind::Public, write_line);
  return {};
}

std::expected<NoticeList, ChannelMembershipError> build_cloak_visibility_notices(
    const ChannelRegistry& registry, std::span<const std::string> channels, const LinkedMemberSummary& user,
    std::uint64_t level, bool hide) {
  std::vector<std::string> keys;
  for (const auto& name : channels) {
    if (!channel::is_valid_channel_name(name)) continue;
    if (auto key = channel::channel_key(name)) keys.push_back(std::move(*key));
  }
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const bool leech_identity = leech_identity_of(registry);
  auto built = registry.state->with([&](ChannelRegistryState& state) {
    NoticeList out;
    for (const auto& key : keys) {
      const auto record = state.channels.find(key);
      if (record == state.channels.end()) continue;
      ChannelRecord& channel = record->second;
      const ChannelPresenceEntry entry{assign_anonymous_number(channel, user.nickname, level, leech_identity),
                                       channel.anonymous ? 0 : user.share_count, false, user.link_speed};
      const std::uint16_t type = hide ? protocol::kChannelMemberLeftType : protocol::kChannelMemberJoinedType;
      for (const auto& member : channel.members) {
        if (member.level > kUserLevel) continue;
        auto frame = build_channel_member_frame(type, channel.name, entry, member.utf8, registry.payload_limit);
        if (frame) out.push_back(ChannelNotification{{std::move(*frame)}, member.session, member.egress});
      }
    }
    return out;
  });
  if (!built) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*built);
}

std::expected<void, ChannelMembershipError> notify_server_operator_grant(const ChannelRegistry& registry,
                                                                         std::string_view user,
                                                                         std::string_view channel,
                                                                         std::string_view server_alias,
                                                                         const ChannelTextLineWriter& write_line) {
  const bool leech_identity = leech_identity_of(registry);
  auto notices = with_record(registry, channel, [&](const ChannelRecord& record) {
    const std::string shown = channel_display_name(record, user, record.anonymous_label, leech_identity);
    NoticeList out;
    for (const auto& member : record.members) {
      const bool own = names_equal_folded(member.nickname, user);
      auto frame = build_server_chanop_frame(registry.protocol_locale, record.name, server_alias,
                                             own ? std::nullopt : std::optional<std::string_view>(shown), member.utf8,
                                             registry.payload_limit);
      if (frame) out.push_back(ChannelNotification{{std::move(*frame)}, member.session, member.egress});
    }
    return out;
  });
  if (!notices) return std::unexpected(notices.error());
  deliver_channel_notices(std::move(*notices), channel_notifications::NotificationKind::Membership, write_line);
  return {};
}

}  // namespace korvane::channel_membership
