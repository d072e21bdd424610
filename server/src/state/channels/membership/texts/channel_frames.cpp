#include "state/channels/membership/texts/channel_frames.hpp"

#include "frame.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_membership.hpp"
#include "messages/channels/channel_public.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

template <class T, class E>
std::expected<T, ChannelMembershipError> as_encoding_error(std::expected<T, E> value) {
  if (!value) return std::unexpected(ChannelMembershipError::Encoding);
  return std::move(*value);
}

}  // namespace

std::expected<protocol::Bytes, ChannelMembershipError> build_channel_member_frame(
    std::uint16_t type, std::string_view channel, const ChannelPresenceEntry& entry, bool utf8,
    std::size_t payload_limit) {
  const auto encoded_channel = protocol::encode_client_text_owned(channel, utf8);
  const auto encoded_nick = protocol::encode_client_text_owned(entry.nick, utf8);
  if (!encoded_channel || !encoded_nick) return std::unexpected(ChannelMembershipError::Encoding);
  return as_encoding_error(protocol::encode_channel_member_message(
      type, *encoded_channel, *encoded_nick, entry.share_count, entry.link_speed, payload_limit));
}

std::expected<protocol::Bytes, ChannelMembershipError> build_channel_text_frame(
    ChannelTextKind kind, std::string_view channel, std::string_view sender, std::string_view text,
    bool utf8, std::size_t payload_limit) {
  const auto encoded_channel = protocol::encode_client_text_owned(channel, utf8);
  const auto encoded_sender = protocol::encode_client_text_owned(sender, utf8);
  const auto encoded_text = protocol::encode_client_text_owned(text, utf8);
  if (!encoded_channel || !encoded_sender || !encoded_text) {
    return std::unexpected(ChannelMembershipError::Encoding);
  }
  switch (kind) {
    case ChannelTextKind::PublicMessage:
      return as_encoding_error(
          protocol::encode_public_message(*encoded_channel, *encoded_sender, *encoded_text, payload_limit));
    case ChannelTextKind::Emote:
      return as_encoding_error(
          protocol::encode_channel_emote(*encoded_channel, *encoded_sender, *encoded_text, payload_limit));
    case ChannelTextKind::OperatorsOnly:
    case ChannelTextKind::ChannelEcho:
      break;
  }
  // The 404 texts are put together before encoding, so the whole line is encoded once.
  std::string line;
  if (kind == ChannelTextKind::OperatorsOnly) {
    line.append(sender).append(" [ops/").append(channel).append("]: ").append(text);
  } else {
    line.append(channel).append(" ").append(sender).append(" ").append(text);
  }
  const auto encoded_line = protocol::encode_client_text_owned(line, utf8);
  if (!encoded_line) return std::unexpected(ChannelMembershipError::Encoding);
  return as_encoding_error(protocol::encode_error_message(*encoded_line, payload_limit));
}

std::expected<protocol::Bytes, ChannelMembershipError> build_server_chanop_frame(
    protocol_text::ProtocolLocale locale, std::string_view channel, std::string_view server_alias,
    std::optional<std::string_view> username, bool utf8, std::size_t payload_limit) {
  const auto text = protocol_text::render_server_chanop_text(locale, utf8, server_alias, username, channel);
  const auto encoded_channel = protocol::encode_client_text_owned(channel, utf8);
  if (!text || !encoded_channel) return std::unexpected(ChannelMembershipError::Encoding);
  return as_encoding_error(protocol::encode_public_message(*encoded_channel, kServerSender, *text, payload_limit));
}

}  // namespace korvane::channel_membership
