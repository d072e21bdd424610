#include "messages/links/link_envelope.hpp"

#include <algorithm>
#include <limits>

#include "arguments.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::string_view kNoticePrefix = "404 ";
constexpr std::uint32_t kNoticeCategories = 23;

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits without a leading zero (except "0" itself): the form an encoder writes.
bool canonical_digits(std::string_view text) {
  return all_digits(text) && (text.size() == 1 || text[0] != '0');
}

// The field up to the next space, which is consumed; none when no space follows.
std::optional<std::string_view> take_field(std::string_view& rest) {
  const auto split = split_first_word(rest);
  if (!split) return std::nullopt;
  rest = split->second;
  return split->first;
}

std::optional<std::int32_t> parse_route(std::string_view text) {
  const auto value = parse_decimal_integer(text);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

[[nodiscard]] std::expected<WireMessage, LinkEncodeError> checked(WireMessage message,
                                                                  std::size_t max_payload) {
  if (message.payload.size() > max_payload) return std::unexpected(LinkEncodeError::TooLong);
  return message;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_first_word(
    std::string_view bytes) {
  const auto space = bytes.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return std::pair{bytes.substr(0, space), bytes.substr(space + 1)};
}

std::optional<std::uint16_t> parse_decimal_u16(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::int32_t> to_positive_i32(std::int64_t value) {
  if (value < 1 || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::expected<WireMessage, LinkEncodeError> encode_link_routed_message(std::int32_t route,
                                                                       const WireMessage& inner,
                                                                       std::size_t max_payload) {
  return checked(
      fields_message(kLinkRoutedType, {Field::number(inner.type), Field::signed_number(route),
                                       Field::text(inner.payload.view())}),
      max_payload);
}

Decoded<RoutedMessage, LinkEnvelopeRefusal> decode_link_routed_message(const WireMessage& message,
                                                                       std::size_t max_payload) {
  if (message.type != kLinkRoutedType) return NotThisMessage{};
  if (message.payload.size() > max_payload) return LinkEnvelopeRefusal::TooLong;
  std::string_view rest = message.payload.view();
  const auto type_text = take_field(rest);
  if (!type_text || !canonical_digits(*type_text)) return LinkEnvelopeRefusal::Malformed;
  const auto inner_type = parse_decimal_u16(*type_text);
  const auto route_text = take_field(rest);
  if (!inner_type || !route_text) return LinkEnvelopeRefusal::Malformed;
  const auto route = parse_route(*route_text);
  if (!route) return LinkEnvelopeRefusal::Malformed;
  return RoutedMessage{message.payload.slice_of(rest), *inner_type, message, *route};
}

std::optional<std::int32_t> peek_routed_message_target(const WireMessage& message,
                                                       std::size_t max_payload) {
  if (message.type != kLinkRoutedType || message.payload.empty() ||
      message.payload.size() > max_payload) {
    return std::nullopt;
  }
  std::string_view rest = message.payload.view();
  const auto type_text = take_field(rest);
  if (!type_text || !canonical_digits(*type_text) || type_text->size() > 10) return std::nullopt;
  std::uint64_t type = 0;
  for (char c : *type_text) type = type * 10 + static_cast<std::uint64_t>(c - '0');
  if (type < 65536 || type > 0x7FFFFFFF) return std::nullopt;
  const auto route_split = split_first_word(rest);
  return parse_route(route_split ? route_split->first : rest);
}

std::expected<WireMessage, LinkEncodeError> encode_link_relay_envelope(std::int32_t destination,
                                                                       std::int32_t origin,
                                                                       const WireMessage& inner,
                                                                       std::size_t max_payload) {
  return checked(fields_message(kLinkRelayType,
                                {Field::signed_number(destination), Field::signed_number(origin),
                                 Field::number(inner.type), Field::text(inner.payload.view())}),
                 max_payload);
}

Decoded<RelayEnvelope, LinkEnvelopeRefusal> decode_link_relay_envelope(const WireMessage& message,
                                                                       std::size_t max_payload) {
  if (message.type != kLinkRelayType) return NotThisMessage{};
  if (message.payload.size() > max_payload) return LinkEnvelopeRefusal::TooLong;
  std::string_view rest = message.payload.view();
  const auto destination_text = take_field(rest);
  const auto origin_text = destination_text ? take_field(rest) : std::nullopt;
  const auto type_text = origin_text ? take_field(rest) : std::nullopt;
  if (!type_text) return LinkEnvelopeRefusal::Malformed;
  const auto destination = parse_route(*destination_text);
  const auto origin = parse_route(*origin_text);
  const auto inner_type = parse_decimal_u16(*type_text);
  if (!destination || !origin || !inner_type) return LinkEnvelopeRefusal::Malformed;
  return RelayEnvelope{message.payload.slice_of(rest), *inner_type, *destination, *origin};
}

std::expected<WireMessage, LinkEncodeError> encode_link_notice(std::uint8_t category,
                                                               std::string_view text,
                                                               std::size_t max_payload) {
  return checked(fields_message(kLinkNoticeType,
                                {Field::text("404"), Field::number(category), Field::text(text)}),
                 max_payload);
}

Decoded<LinkNotice, LinkEnvelopeRefusal> decode_link_notice(const WireMessage& message,
                                                            std::size_t max_payload) {
  auto routed = decode_link_routed_message(message, max_payload);
  if (routed.not_this_message()) return NotThisMessage{};
  if (const auto* refusal = routed.refusal()) return *refusal;
  if (routed->inner_type != kLinkNoticeType) return LinkEnvelopeRefusal::Malformed;
  auto body = decode_link_notice_body(routed->inner_payload);
  if (!body) return body.error();
  return LinkNotice{std::move(body->text), body->category, routed->route, routed->message};
}

std::expected<LinkNoticeBody, LinkEnvelopeRefusal> decode_link_notice_body(const Bytes& payload) {
  if (!payload.view().starts_with(kNoticePrefix)) return std::unexpected(LinkEnvelopeRefusal::Malformed);
  std::string_view rest = payload.view().substr(kNoticePrefix.size());
  const auto category_text = take_field(rest);
  if (!category_text || !canonical_digits(*category_text) || category_text->size() > 2) {
    return std::unexpected(LinkEnvelopeRefusal::Malformed);
  }
  const auto category = parse_decimal_u16(*category_text);
  if (!category || *category >= kNoticeCategories) return std::unexpected(LinkEnvelopeRefusal::Malformed);
  if (rest.empty()) return std::unexpected(LinkEnvelopeRefusal::EmptyText);
  return LinkNoticeBody{payload.slice_of(rest), static_cast<std::uint8_t>(*category)};
}

std::expected<WireMessage, LinkEncodeError> encode_link_user_message(std::string_view user,
                                                                     const WireMessage& inner,
                                                                     std::size_t max_payload) {
  if (user.empty() || user.find(' ') != std::string_view::npos) {
    return std::unexpected(LinkEncodeError::Invalid);
  }
  return checked(fields_message(kLinkUserMessageType, {Field::number(inner.type), Field::text(user),
                                                   Field::text(inner.payload.view())}),
                 max_payload);
}

Decoded<LinkUserMessage, LinkEnvelopeRefusal> decode_link_user_message(const WireMessage& message,
                                                                       std::size_t max_payload) {
  if (message.type != kLinkUserMessageType) return NotThisMessage{};
  if (message.payload.size() > max_payload) return LinkEnvelopeRefusal::TooLong;
  std::string_view rest = message.payload.view();
  const auto type_text = take_field(rest);
  const auto user = type_text ? take_field(rest) : std::nullopt;
  if (!user || user->empty()) return LinkEnvelopeRefusal::Malformed;
  const auto inner_type = parse_decimal_u16(*type_text);
  if (!inner_type) return LinkEnvelopeRefusal::Malformed;
  return LinkUserMessage{message.payload.slice_of(*user), message.payload.slice_of(rest),
                         *inner_type};
}

void append_link_record_tail(std::string& buffer, bool flag) {
  buffer.append(flag ? " 1 0 0 \"\" 0" : " 0 0 0 0 0");
}

}  // namespace korvane::protocol
