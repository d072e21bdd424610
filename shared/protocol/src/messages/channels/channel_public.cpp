#include "messages/channels/channel_public.hpp"

#include <algorithm>
#include <array>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kPublicKinds{
    TypeKind<PublicMessageKind>{kPublicMessageType, PublicMessageKind::FromClient},
    TypeKind<PublicMessageKind>{kPublicMessageRelayType, PublicMessageKind::Relayed}};
constexpr std::array kOpChangeKinds{
    TypeKind<ChannelOpChangeKind>{kChannelOpGiveType, ChannelOpChangeKind::Give},
    TypeKind<ChannelOpChangeKind>{kChannelOpTakeType, ChannelOpChangeKind::Take}};

enum class TextRule { MayBeEmpty, Required };

Decoded<ChannelText> decode_channel_text_message(const WireMessage& message, std::uint16_t type,
                                                 TextRule rule) {
  if (message.type != type) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (rule == TextRule::MayBeEmpty ? arguments.size() < 1
                                   : arguments.size() < 2 || arguments[0].empty()) {
    return Refused{};
  }
  Bytes text;
  if (arguments.size() == 2) {
    text = arguments[1];
  } else if (arguments.size() > 2) {
    text = arguments.rest_or_empty(1);
  }
  if (rule == TextRule::Required && text.empty()) return Refused{};
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text.view());
  quoted.push_back('"');
  return ChannelText{arguments[0], Bytes::from_string(std::move(quoted))};
}

// The target is the one argument cut out: the text is the rest as it stands, so its words are
// never split.
PrivateMessage private_message_of(const Arguments& arguments) {
  return PrivateMessage{arguments[0], arguments.rest_or_empty(1), arguments.payload()};
}

}  // namespace

Decoded<PublicMessage> decode_public_message(const WireMessage& message) {
  const auto kind = kind_for_type(kPublicKinds, message.type);
  if (!kind) return NotThisMessage{};
  const auto payload = message.payload.view();
  const auto space = payload.find(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 == payload.size()) {
    return Refused{};
  }
  const auto text = payload.substr(space + 1);
  const bool visible = std::any_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) > 0x20; });
  if (!visible) return Refused{};
  return PublicMessage{*kind, message.payload.slice(0, space), message.payload.slice(space + 1)};
}

Decoded<ChannelText> decode_channel_emote(const WireMessage& message) {
  return decode_channel_text_message(message, kChannelEmoteType, TextRule::MayBeEmpty);
}

Decoded<ChannelText> decode_channel_operator_emote(const WireMessage& message) {
  return decode_channel_text_message(message, kChannelOperatorEmoteType, TextRule::Required);
}

Decoded<ChannelWallop> decode_channel_wallop(const WireMessage& message) {
  if (message.type != kChannelWallopType) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < 2 || arguments[0].empty()) return Refused{};
  auto text = arguments.rest_or_empty(1);
  if (text.empty()) return Refused{};
  return ChannelWallop{arguments[0], std::move(text)};
}

Decoded<ChannelOpChange> decode_channel_op_change(const WireMessage& message) {
  const auto kind = kind_for_type(kOpChangeKinds, message.type);
  if (!kind) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < 2 || arguments[0].empty()) return Refused{};
  ChannelOpChange change{*kind, arguments[0], {}};
  for (std::size_t i = 1; i < arguments.size(); ++i) change.users.push_back(arguments[i]);
  return change;
}

Decoded<PrivateMessage> decode_private_message(const WireMessage& message) {
  return decode_first_arguments(message, kPrivateMessageType, 1, private_message_of);
}

std::optional<PrivateMessage> decode_anonymous_message_payload(const Bytes& payload) {
  const Arguments arguments(payload, 1);
  if (arguments.size() < 1) return std::nullopt;
  return private_message_of(arguments);
}

Decoded<LinkChannelMember> decode_link_channel_member(const WireMessage& message) {
  if (message.type != kLinkChannelMemberType) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < 5) return NotThisMessage{};
  for (std::size_t i = 0; i < 5; ++i) {
    if (arguments[i].empty()) return NotThisMessage{};
  }
  return LinkChannelMember{arguments[0], arguments[1], arguments[2], arguments[3] == "1",
                           arguments[4] == "1"};
}

std::expected<Bytes, FrameError> encode_public_message(std::string_view channel,
                                                                     std::string_view sender,
                                                                     std::string_view text,
                                                                     std::size_t max_payload) {
  return fields_frame(kPublicMessageRelayType,
                      {Field::text(channel), Field::text(sender), Field::text(text)}, max_payload);
}

std::expected<Bytes, FrameError> encode_channel_emote(std::string_view channel,
                                                                    std::string_view sender,
                                                                    std::string_view text,
                                                                    std::size_t max_payload) {
  return fields_frame(kChannelEmoteType,
                      {Field::text(channel), Field::text(sender), Field::text(text)}, max_payload);
}

std::expected<Bytes, FrameError> encode_private_message(std::string_view sender,
                                                                      std::string_view text,
                                                                      std::size_t max_payload) {
  return fields_frame(kPrivateMessageType, {Field::text(sender), Field::text(text)}, max_payload);
}

WireMessage encode_two_field_message(std::uint16_t type, std::string_view first,
                                     std::string_view second) {
  return fields_message(type, {Field::text(first), Field::text(second)});
}

WireMessage encode_wallop_message(std::string_view sender, std::string_view text) {
  return encode_two_field_message(kWallopType, sender, text);
}

WireMessage encode_announcement_message(std::string_view sender, std::string_view text) {
  return encode_two_field_message(kAnnouncementType, sender, text);
}

std::expected<Bytes, FrameError> encode_error_message_bytes(std::string_view text,
                                                                          std::size_t max_payload) {
  return bytes_frame(kErrorMessageType, text, max_payload);
}

std::expected<Bytes, FrameError> encode_empty_message(std::uint16_t type,
                                                                    std::size_t max_payload) {
  return bytes_frame(type, {}, max_payload);
}

std::expected<Bytes, FrameError> encode_ban_list_end(std::size_t max_payload) {
  return encode_empty_message(kBanListType, max_payload);
}

std::expected<Bytes, FrameError> encode_ban_list_entry(std::string_view target,
                                                       std::string_view actor,
                                                       std::string_view reason,
                                                       std::uint64_t set_time, __int128 duration,
                                                       std::size_t max_payload) {
  return fields_frame(kBanListEntryType,
                      {Field::text(target), Field::text(actor), Field::quoted(reason),
                       Field::number(set_time), Field::signed_number_128(duration)},
                      max_payload);
}

WireMessage encode_link_channel_member(std::string_view channel, std::string_view user,
                                     std::int64_t server_id, bool flag_a, bool flag_b) {
  return fields_message(kLinkChannelMemberType, {Field::text(channel), Field::text(user),
                               Field::signed_number(server_id), Field::flag(flag_a),
                               Field::flag(flag_b)});
}

namespace {

// Decimal digits only, 1 to 65535.
std::optional<std::uint16_t> link_extension_type(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The payload from argument n on, or an empty one.
Bytes link_extension_rest(const Bytes& body, std::size_t n) {
  if (auto rest = argument_rest(body, n)) return *rest;
  return body.slice(body.size(), 0);
}

}  // namespace

std::optional<WireMessage> parse_link_extension_command(const Bytes& text) {
  const std::string_view view = text.view();
  if (view.empty() || view.front() != '>') return std::nullopt;
  const Bytes body = text.slice(1, text.size() - 1);
  const std::string_view rest = body.view();
  const std::string_view word = rest.substr(0, rest.find(' '));
  if (word.empty()) return std::nullopt;
  if (auto type = link_extension_type(word)) return WireMessage{*type, link_extension_rest(body, 1)};
  if (!equals_ascii_case_insensitive(word, "raw")) return std::nullopt;
  const auto spans = split_arguments(rest);
  if (spans.size() < 2) return std::nullopt;
  std::string_view digits = rest.substr(spans[1].start, spans[1].size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto type = link_extension_type(digits);
  if (!type) return std::nullopt;
  return WireMessage{*type, link_extension_rest(body, 2)};
}

}  // namespace korvane::protocol
