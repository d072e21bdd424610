#pragma once
// The per-member steps of the channel notices that the registry's member walks build: kick,
// minimum level, member limit, topic, voice and the flood muzzle. Each renders its catalog text
// in the server's language, encodes it for one member and gives that member one 403 from
// "Server", or nothing when the member cannot be shown it (the walk goes on with the others).
// They run under the registry lock and only build frames.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "protocol/text/key.hpp"

namespace korvane::channel_membership {

using channel_notifications::ChannelNotification;

// What every step of one walk shares.
struct ChannelNoticeContext {
  std::string_view channel;  // display name
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::size_t payload_limit = 0;
};

// How a possibly cloaked actor is named to a recipient: the name; "Operator" to a cloaked
// actor's recipients below Moderator; "Cloaked/<name>" to the others.
std::string channel_actor_display(bool actor_cloaked, std::string_view actor, std::uint64_t recipient_level);

// CHANNEL_KICK; a cloaked actor is "Operator" to members below Moderator.
std::optional<ChannelNotification> kick_notice_step(const ChannelNoticeContext& context, std::string_view actor,
                                                    bool actor_cloaked, std::string_view target,
                                                    std::string_view reason, const ChannelMember& member);
// CHANNEL_LEVEL, the actor shown as in the kick step.
std::optional<ChannelNotification> level_notice_step(const ChannelNoticeContext& context, std::string_view actor,
                                                     bool actor_cloaked, std::string_view level,
                                                     const ChannelMember& member);
// CHANNEL_LIMIT_WALLOP, the actor shown as in the kick step.
std::optional<ChannelNotification> limit_notice_step(const ChannelNoticeContext& context, std::string_view actor,
                                                     bool actor_cloaked, std::uint16_t limit,
                                                     const ChannelMember& member);
// CHANNEL_TOPIC, the actor always by the given name.
std::optional<ChannelNotification> topic_notice_step(const ChannelNoticeContext& context, std::string_view actor,
                                                     std::string_view actor_level, std::string_view topic,
                                                     const ChannelMember& member);
// Only for members that are channel operators: VOICE5 (given by the server), VOICE4 (given by
// a user) or DEVOICE5 (taken).
std::optional<ChannelNotification> voice_notice_step(const ChannelNoticeContext& context, const ChannelRecord& channel,
                                                     std::string_view actor, std::string_view target, bool given,
                                                     bool by_server, const ChannelMember& member);
// FLOOD_MUZZLE_TARGET to the flooder's own sessions when `notify_flooder`, FLOOD_MUZZLE_MEMBER
// naming the flooder to everybody else.
std::optional<ChannelNotification> flood_muzzle_notice(const ChannelNoticeContext& context,
                                                       std::string_view flooder_folded,
                                                       std::string_view flooder_shown, bool notify_flooder,
                                                       const ChannelMember& member);

// The actor's shown name in a channel: the alias in an anonymous channel, else the name (also
// for an unknown channel). InvalidChannel for a bad name, LockPoisoned.
[[nodiscard]] std::expected<std::string, ChannelMembershipError> channel_actor_display_name(
    const ChannelRegistry& registry, std::string_view channel, std::string_view actor);

// The name under which an operator notice shows its actor for a channel: the alias in an
// anonymous channel, else the name (also for an unknown channel). A bad channel name or a
// poisoned lock writes "KORVANE_CHANNEL_NOTICE_DEGRADED notice-name error=<text>" and gives
// "Operator".
std::string channel_notice_actor_name(const ChannelRegistry& registry, std::string_view channel,
                                      std::string_view actor);

// The flood muzzle over a whole channel: the flooder's sessions first, then the other members,
// each group in member order.
std::vector<ChannelNotification> build_flood_muzzle_notices(const ChannelNoticeContext& context,
                                                            const ChannelRecord& channel,
                                                            std::string_view flooder_nick,
                                                            std::string_view flooder_shown, bool notify_flooder);

}  // namespace korvane::channel_membership
