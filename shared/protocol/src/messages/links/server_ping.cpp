#include "messages/links/server_ping.hpp"

#include <limits>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

// Optional sign (the minus only where allowed), then one or more ASCII digits; the magnitude
// must not exceed `max_magnitude`.
std::optional<std::uint64_t> parse_magnitude(std::string_view text, bool& negative,
                                             bool allow_minus, std::uint64_t max_magnitude) {
  negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max_magnitude - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int64_t> parse_signed_64(std::string_view text) {
  bool negative = false;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The magnitude of INT64_MIN is one more than INT64_MAX.
  const auto magnitude = parse_magnitude(text, negative, true, kMax + 1);
  if (!magnitude) return std::nullopt;
  if (negative) return static_cast<std::int64_t>(0u - *magnitude);
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint32_t> parse_unsigned_32(std::string_view text) {
  bool negative = false;
  const auto value =
      parse_magnitude(text, negative, false, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The pingall part: five arguments with "pingall" third; or four with "pingall" third when
// the payload ends in exactly one space, which stands for an empty channel.
std::optional<ServerPingall> pingall_part(const Arguments& arguments) {
  if (arguments.size() < 4 || arguments.size() > 5) return std::nullopt;
  if (arguments[2].view() != kPingallWord) return std::nullopt;
  if (arguments.size() == 5) return ServerPingall{arguments[3], arguments[4]};
  const std::string_view p = arguments.payload().view();
  const std::size_t n = p.size();
  const bool single_trailing_space = n >= 2 && p[n - 1] == ' ' && p[n - 2] != ' ';
  if (!single_trailing_space) return std::nullopt;
  return ServerPingall{arguments[3], arguments.payload().slice(n, 0)};
}

}  // namespace

Decoded<ServerPing> decode_link_ping(const WireMessage& message) {
  if (message.type != kLinkPingType) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < 2) return Refused{};
  const auto origin = parse_signed_64(arguments[0].view());
  const auto sent_time = parse_unsigned_32(arguments[1].view());
  if (!origin || !sent_time) return Refused{};
  return ServerPing{.origin = *origin, .sent_time = *sent_time, .pingall = pingall_part(arguments)};
}

std::optional<WireMessage> encode_link_ping(std::uint64_t origin, std::uint32_t sent_time) {
  if (origin == 0 || sent_time == 0) return std::nullopt;
  return fields_message(kLinkPingType, {Field::number(origin), Field::number(sent_time)});
}

std::optional<WireMessage> encode_link_pingall(std::uint64_t origin,
                                                        std::uint32_t sent_time,
                                                        std::string_view user,
                                                        std::string_view channel) {
  if (origin == 0 || sent_time == 0 || user.empty()) return std::nullopt;
  return fields_message(kLinkPingType,
                        {Field::number(origin), Field::number(sent_time),
                         Field::text(kPingallWord), Field::text(user), Field::text(channel)});
}

std::optional<WireMessage> encode_pingall_notice(std::string_view name,
                                                      std::string_view text,
                                                      std::uint32_t token) {
  if (name.empty() || token == 0) return std::nullopt;
  return fields_message(kUserPingType, {Field::text(name), Field::text(kPingallWord),
                                             Field::text(text), Field::number(token)});
}

}  // namespace korvane::protocol
