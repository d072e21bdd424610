#pragma once
// Replies shown in a channel window: reply lines as 403 frames from "Server", the answer to a
// query of a channel's minimum level (823) or member limit (826), and a User's speaking rights
// in a channel. (The stored operator-list clean-up of the load is
// channel::filter_stored_channel_operators.)

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "messages/notice.hpp"
#include "protocol/text/key.hpp"

namespace korvane::channel_membership {

// 403 (channel, "Server", line) in the recipient's encoding; none, with the line
// "KORVANE_CHANNEL_TEXT_DEGRADED error_id=line-encoding", when it cannot be encoded.
std::optional<protocol::Bytes> channel_server_line_frame(std::string_view channel, std::string_view line, bool utf8,
                                                         std::size_t payload_limit);

// channel_server_line_frame for each line, the failed ones skipped.
std::vector<protocol::Bytes> channel_server_line_frames(std::string_view channel,
                                                        std::span<const std::string> lines, bool utf8,
                                                        std::size_t payload_limit);

// SERVER_PING_SENT for each server name, as 403 from "Server"; failed lines skipped silently.
std::vector<protocol::Bytes> ping_sent_channel_frames(protocol_text::ProtocolLocale locale, std::string_view channel,
                                                      std::span<const std::string> server_names, bool utf8,
                                                      std::size_t payload_limit);

// Reply lines as notices for one session, each line encoded for it: a 404 text without a
// target, else the notice from the pseudo-user or the 403 from "Server" in the channel. A line
// that cannot be encoded or does not fit a frame is skipped silently.
std::vector<protocol::Bytes> notice_frames_for_lines(std::span<const std::string> lines,
                                                     const protocol::NoticeRecipient& recipient,
                                                     const std::optional<protocol::NoticeTarget>& target);

struct NotAQuery {};

// For 823 and 826 with nothing after the channel name: CHANNEL_LEVEL_CURRENT (the built-in name
// of the level) or CHANNEL_LIMIT_CURRENT as one 403 from "Server" (empty for an unknown channel
// or a frame that cannot be built). Anything after the name: NotAQuery, the caller changes it.
using ChannelSettingAnswer = std::variant<NotAQuery, std::vector<protocol::Bytes>>;
[[nodiscard]] std::expected<ChannelSettingAnswer, ChannelMembershipError> answer_channel_setting_query(
    const ChannelRegistry& registry, protocol_text::ProtocolLocale locale, std::uint16_t type,
    std::string_view rest, std::string_view channel, bool utf8, std::size_t payload_limit);

struct SpeakRights {
  bool member_operator = false;  // a member and in the operator list
  bool voiced = false;           // a moderated channel lists the user's folded name as a voice
  friend bool operator==(const SpeakRights&, const SpeakRights&) = default;
};

// Looked up for User level only; every other level is (false, false) without a lookup. An
// unknown channel or a registry error gives false.
SpeakRights channel_speak_rights(const ChannelRegistry& registry, std::string_view user, std::uint64_t level,
                                 std::string_view channel);

// How a user stands in a channel when linked servers synchronise it, member or not: in the
// channel's operator list (under the name fold), and voiced (a moderated channel whose voices
// hold the folded name). Both false for an unknown channel or an unreadable registry.
struct ChannelSpeakStatus {
  bool is_operator = false;
  bool voiced = false;
  friend bool operator==(const ChannelSpeakStatus&, const ChannelSpeakStatus&) = default;
};
ChannelSpeakStatus channel_speak_status(const ChannelRegistry& registry, std::string_view channel,
                                        std::string_view user);

}  // namespace korvane::channel_membership
