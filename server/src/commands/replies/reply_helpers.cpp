#include "commands/replies/reply_helpers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "frame.hpp"
#include "messages/operator_commands/friends.hpp"
#include "protocol/text/catalog.hpp"
#include "unicode_fold.hpp"
#include "wire_text.hpp"

namespace korvane::command_replies {
namespace {

constexpr std::size_t kMaxListNameBytes = 32;

template <class T, class E>
std::optional<T> reply_value_or_none(std::expected<T, E> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::optional<protocol::Bytes> encode_optional_error_message(std::optional<std::string_view> encoded,
                                                             std::size_t max_payload) {
  if (!encoded) return std::nullopt;
  return reply_value_or_none(protocol::encode_error_message(*encoded, max_payload));
}

std::optional<protocol::Bytes> encode_optional_public_message(std::optional<std::string_view> encoded,
                                                              std::string_view channel,
                                                              const NoticeRecipient& recipient) {
  if (!encoded) return std::nullopt;
  return protocol::build_notice_frame(recipient, protocol::ChannelNoticeTarget{std::string(channel)}, *encoded);
}

std::optional<protocol::Bytes> encode_optional_notice(std::optional<std::string_view> encoded,
                                                      const std::optional<protocol::NoticeTarget>& route,
                                                      const NoticeRecipient& recipient) {
  if (!encoded) return std::nullopt;
  return protocol::build_notice_message(recipient, false, route, *encoded);
}

std::optional<protocol::Bytes> encode_optional_login_error(std::optional<std::string_view> encoded,
                                                           std::size_t max_payload) {
  if (!encoded) return std::nullopt;
  return reply_value_or_none(protocol::encode_login_error(*encoded, max_payload));
}

std::optional<protocol::Bytes> build_optional_notice_message(std::optional<std::string_view> encoded,
                                                             const std::optional<protocol::NoticeTarget>& route,
                                                             bool hides_error, const NoticeRecipient& recipient) {
  if (!encoded) return std::nullopt;
  return protocol::build_notice_message(recipient, hides_error, route, *encoded);
}

std::optional<protocol::Bytes> build_user_server_reply(std::optional<std::string_view> server_host,
                                                       std::string_view user_name,
                                                       protocol_text::ProtocolLocale locale,
                                                       const std::optional<protocol::NoticeTarget>& route,
                                                       const NoticeRecipient& recipient) {
  if (!server_host) return std::nullopt;
  const std::string text = protocol_text::render_protocol_text(
      protocol_text::Key::USER_SERVER, locale, {{"username", user_name}, {"server_hostname", *server_host}});
  const auto encoded = encode_optional_wire_text(text, recipient.utf8);
  if (!encoded) return std::nullopt;
  return encode_optional_notice(*encoded, route, recipient);
}

std::optional<std::string> encode_optional_wire_text(std::optional<std::string_view> text, bool utf8) {
  if (!text) return std::nullopt;
  return protocol::encode_client_text_owned(*text, utf8);
}

std::optional<std::string> decode_optional_client_text(std::optional<std::string_view> bytes, bool utf8) {
  if (!bytes) return std::nullopt;
  return protocol::decode_wire_text(*bytes, utf8);
}

std::optional<std::size_t> count_optional_words(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  const auto length = static_cast<std::int32_t>(text->size());
  std::size_t words = 0;
  bool in_word = false;
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    const bool blank = c >= 0 && u_isUWhiteSpace(c);
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

std::string address_text_or_zero(std::optional<std::string> text) {
  return text ? std::move(*text) : std::string("0.0.0.0");
}

std::optional<std::string> trimmed_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(encoding::trim_unicode_space(*text));
}

bool is_list_name(std::string_view text) {
  return !text.empty() && text.size() <= kMaxListNameBytes && text.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

std::optional<std::string> keep_channel_name_text(std::optional<std::string> text) {
  if (!text || !is_list_name(*text)) return std::nullopt;
  return text;
}

}  // namespace korvane::command_replies
