#pragma once
// Channel text, private message, wallop, announcement, error notice and ban-list messages, and
// the link message 8010 that names a channel member on a linked server. Pure codecs: sessions
// and command execution decode with them; channel delivery, notices and links encode.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class PublicMessageKind { FromClient, Relayed };  // 402, 403

struct PublicMessage {
  PublicMessageKind kind = PublicMessageKind::FromClient;
  Bytes channel;
  Bytes text;  // every byte after the first space, leading blanks included
};

// A channel emote as the server relays it: the text is an owned buffer in double quotes.
struct ChannelText {
  Bytes channel;
  Bytes text;
};

struct ChannelWallop {
  Bytes channel;
  Bytes text;
};

enum class ChannelOpChangeKind { Give, Take };  // 10204, 10205

struct ChannelOpChange {
  ChannelOpChangeKind kind = ChannelOpChangeKind::Give;
  Bytes channel;
  std::vector<Bytes> users;  // at least one
};

struct PrivateMessage {
  Bytes target;
  Bytes text;  // may be empty
  Bytes payload;
};

struct LinkChannelMember {
  Bytes channel;
  Bytes user;
  Bytes server_id;  // not parsed here
  bool flag_a = false;
  bool flag_b = false;
};

// 402, 403: the channel ends at the first space; the text is taken raw and must hold a byte
// above 0x20.
Decoded<PublicMessage> decode_public_message(const WireMessage& message);
// 824: channel and an optional text, relayed in quotes.
Decoded<ChannelText> decode_channel_emote(const WireMessage& message);
// 8118: an emote shown to the channel operators only; the text is required.
Decoded<ChannelText> decode_channel_operator_emote(const WireMessage& message);
// 10208: channel, then the rest of the payload as it stands.
Decoded<ChannelWallop> decode_channel_wallop(const WireMessage& message);
// 10204, 10205: channel, then one or more users.
Decoded<ChannelOpChange> decode_channel_op_change(const WireMessage& message);
// 205: target and the rest of the payload as the text.
Decoded<PrivateMessage> decode_private_message(const WireMessage& message);
// The payload of the anonymous-message operator command (the caller has checked the type).
std::optional<PrivateMessage> decode_anonymous_message_payload(const Bytes& payload);
// 8010, link only; a malformed one is not this message.
Decoded<LinkChannelMember> decode_link_channel_member(const WireMessage& message);

[[nodiscard]] std::expected<Bytes, FrameError> encode_public_message(std::string_view channel,
                                                                     std::string_view sender,
                                                                     std::string_view text,
                                                                     std::size_t max_payload);
// The text as decode_channel_emote returned it, already in double quotes.
[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_emote(std::string_view channel,
                                                                    std::string_view sender,
                                                                    std::string_view text,
                                                                    std::size_t max_payload);
[[nodiscard]] std::expected<Bytes, FrameError> encode_private_message(std::string_view sender,
                                                                      std::string_view text,
                                                                      std::size_t max_payload);
WireMessage encode_two_field_message(std::uint16_t type, std::string_view first,
                                     std::string_view second);
WireMessage encode_wallop_message(std::string_view sender, std::string_view text);        // 627
WireMessage encode_announcement_message(std::string_view sender, std::string_view text);  // 628
[[nodiscard]] std::expected<Bytes, FrameError> encode_error_message_bytes(
    std::string_view text,
    std::size_t max_payload);  // 404
[[nodiscard]] std::expected<Bytes, FrameError> encode_empty_message(std::uint16_t type,
                                                                    std::size_t max_payload);
[[nodiscard]] std::expected<Bytes, FrameError> encode_ban_list_end(std::size_t max_payload);  // 615
// 616: target actor "reason" set-time duration.
[[nodiscard]] std::expected<Bytes, FrameError> encode_ban_list_entry(
    std::string_view target, std::string_view actor, std::string_view reason,
    std::uint64_t set_time, __int128 duration, std::size_t max_payload);
WireMessage encode_link_channel_member(std::string_view channel, std::string_view user,
                                       std::int64_t server_id, bool flag_a, bool flag_b);

// The chat command of the link extension, read from the text of a public channel message:
// ">TYPE rest" or ">raw TYPE rest" ("raw" in any letter case; TYPE decimal digits, after "raw"
// one leading "+" allowed) stands for the message of that type whose payload is the text from
// the next argument on (empty when there is none). None for any other text, and for a type of
// 0 or one past 16 bits.
std::optional<WireMessage> parse_link_extension_command(const Bytes& text);

}  // namespace korvane::protocol
