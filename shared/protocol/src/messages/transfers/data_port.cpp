#include "messages/transfers/data_port.hpp"

#include <array>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kPortOrSpeedKinds{
    TypeKind<PortOrSpeedKind>{kSetUserPortType, PortOrSpeedKind::Port},
    TypeKind<PortOrSpeedKind>{kSetUserSpeedType, PortOrSpeedKind::Speed}};
constexpr std::uint32_t kMaxPort = 0xFFFF;

}  // namespace

std::optional<std::uint16_t> parse_port_number(std::string_view text) {
  // The sign is read here, so that only "-0" passes as negative; the digits and their
  // hexadecimal prefixes follow the integer-literal rules.
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  const auto value = parse_integer_literal(text);
  if (!value || *value > kMaxPort || (negative && *value != 0)) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

Decoded<PortOrSpeedCommand> decode_set_user_port_or_speed(const WireMessage& message) {
  return decode_arguments_of_kind(message, kPortOrSpeedKinds, 0,
                                  [](PortOrSpeedKind kind, const Arguments& a) {
                                    return PortOrSpeedCommand{a[0], a[1], a.payload(), kind};
                                  });
}

Decoded<DataPortChange> decode_change_data_port(const WireMessage& message) {
  if (message.type != kChangeDataPortType) return NotThisMessage{};
  const auto port = parse_port_number(message.payload.view());
  if (!port) return Refused{};
  return DataPortChange{*port};
}

Decoded<DataPortError> decode_data_port_error(const WireMessage& message) {
  return decode_arguments(message, kDataPortErrorType, 1, [](const Arguments& a) {
    return DataPortError{a[0], a.size() > 1 ? a.rest(1) : std::nullopt};
  });
}

Decoded<Linked<PortOrSpeedCommand>> decode_linked_set_user_port_or_speed(
    const WireMessage& message) {
  return decode_linked(message, {kSetUserPortType, kSetUserSpeedType}, OriginSplit::FirstSpace,
                       decode_set_user_port_or_speed);
}

Decoded<Linked<DataPortChange>> decode_linked_change_data_port(const WireMessage& message) {
  return decode_linked(message, {kChangeDataPortType}, OriginSplit::FirstSpace,
                       decode_change_data_port);
}

WireMessage encode_data_port_error(std::string_view user, std::optional<std::string_view> text) {
  if (!text) return fields_message(kDataPortErrorType, {Field::text(user)});
  return fields_message(kDataPortErrorType, {Field::text(user), Field::text(*text)});
}

std::optional<WireMessage> encode_linked_change_data_port(std::string_view user,
                                                          std::string_view port_text) {
  if (user.empty() || user.find(' ') != std::string_view::npos ||
      !parse_port_number(port_text)) {
    return std::nullopt;
  }
  return fields_message(kChangeDataPortType, {Field::text(user), Field::text(port_text)});
}

}  // namespace korvane::protocol
