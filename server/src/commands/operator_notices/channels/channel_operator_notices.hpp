#pragma once
// The operator notices of channel events: a channel created, dropped, cleared, re-moded or
// re-topiced, and channel-operator rights given or taken. Each renders its catalog text in the
// server's protocol language and goes, with its notice record, to every operator who has not
// hidden the CHANNEL category. A failed delivery is reported by the delivery with the sender's
// KORVANE_CHANNEL_*_NOTICE_DEGRADED line; the senders give nothing back.

#include <cstdint>
#include <string_view>

#include "commands/operator_notices/notice_delivery.hpp"
#include "protocol/text/key.hpp"

namespace korvane::operator_notices {

// The user-mode bit that hides the channel notices.
inline constexpr std::uint64_t kChannelNoticeCategory = 0x100000;

// CHANNEL_CREATED_WALLOP; `actor_level` is the display name of the actor's level (the
// configured level names, else the built-in ones).
void send_channel_created_notice(const NoticeDeliveryContext& context, std::string_view actor_level,
                                 std::string_view actor, std::string_view channel);
// CHANNEL_DROP_WALLOP, with the reason as a field.
void send_channel_drop_notice(const NoticeDeliveryContext& context, std::string_view actor, std::string_view channel,
                              std::string_view reason);
// CHANNEL_CLEAR_WALLOP in the caller's language, with the reason as a field.
void send_channel_clear_notice(const NoticeDeliveryContext& context, protocol_text::ProtocolLocale locale,
                               std::string_view actor, std::string_view channel, std::string_view reason);
// CHANNEL_MODE_WALLOP; `changes` is the text of the mode changes (each piece begins with a
// space), recorded as the mode field.
void send_channel_mode_notice(const NoticeDeliveryContext& context, std::string_view actor, std::string_view channel,
                              std::string_view changes);
// CHANNEL_TOPIC; `actor_level` is the display name of the actor's level.
void send_channel_topic_notice(const NoticeDeliveryContext& context, std::string_view actor_level,
                               std::string_view actor, std::string_view channel, std::string_view topic);
// CHANOP, or CHANDEOP when the rights were taken; the target is the user, the channel a field.
void send_channel_operator_notice(const NoticeDeliveryContext& context, std::string_view actor,
                                  std::string_view target, std::string_view channel, bool removed);

}  // namespace korvane::operator_notices
