#pragma once
// Envelopes that only pass between linked servers: the routed message 8003, the relay
// envelope 8007, the link notice 8015 (carried inside an 8003) and the user message 8100, with
// the small parsing helpers they share and the fixed tail of re-encoded link records. Pure
// codecs for the link layer, which gives route numbers their meaning.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bytes.hpp"
#include "decoded.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

// Why a link envelope was not read. EmptyText is the link notice's own outcome.
enum class LinkEnvelopeRefusal { TooLong, Malformed, EmptyText };

enum class LinkEncodeError { TooLong, Invalid };

struct RoutedMessage {  // 8003
  Bytes inner_payload;
  std::uint16_t inner_type = 0;
  WireMessage message;  // the whole 8003
  std::int32_t route = 0;  // 1 to 2147483647
};

struct RelayEnvelope {  // 8007
  Bytes inner_payload;
  std::uint16_t inner_type = 0;
  std::int32_t destination = 0;
  std::int32_t origin = 0;
};

struct LinkNotice {  // 8015 inside an 8003
  Bytes text;  // not empty
  std::uint8_t category = 0;  // 0 to 22
  std::int32_t route = 0;
  WireMessage message;  // the carrying 8003
};

struct LinkNoticeBody {  // the payload of an 8015
  Bytes text;  // not empty
  std::uint8_t category = 0;  // 0 to 22
};

struct LinkUserMessage {  // 8100
  Bytes user;  // one word, in the link's text encoding
  Bytes inner_payload;
  std::uint16_t inner_type = 0;
};

[[nodiscard]] std::expected<WireMessage, LinkEncodeError> encode_link_routed_message(
    std::int32_t route, const WireMessage& inner, std::size_t max_payload);
Decoded<RoutedMessage, LinkEnvelopeRefusal> decode_link_routed_message(const WireMessage& message,
                                                                       std::size_t max_payload);
// For an 8003 whose inner type does not fit 16 bits (65536 to 2147483647): its route number,
// so that it can still be forwarded.
std::optional<std::int32_t> peek_routed_message_target(const WireMessage& message,
                                                       std::size_t max_payload);

[[nodiscard]] std::expected<WireMessage, LinkEncodeError> encode_link_relay_envelope(
    std::int32_t destination, std::int32_t origin, const WireMessage& inner,
    std::size_t max_payload);
Decoded<RelayEnvelope, LinkEnvelopeRefusal> decode_link_relay_envelope(const WireMessage& message,
                                                                       std::size_t max_payload);

// The 8015 message; the sender wraps it with encode_link_routed_message.
[[nodiscard]] std::expected<WireMessage, LinkEncodeError> encode_link_notice(
    std::uint8_t category, std::string_view text, std::size_t max_payload);
Decoded<LinkNotice, LinkEnvelopeRefusal> decode_link_notice(const WireMessage& message,
                                                            std::size_t max_payload);

// "404 ", the category (canonical decimal below 23), one space and a text of at least one byte.
[[nodiscard]] std::expected<LinkNoticeBody, LinkEnvelopeRefusal> decode_link_notice_body(const Bytes& payload);

// Invalid for an empty user name or one holding a space.
[[nodiscard]] std::expected<WireMessage, LinkEncodeError> encode_link_user_message(
    std::string_view user, const WireMessage& inner, std::size_t max_payload);
Decoded<LinkUserMessage, LinkEnvelopeRefusal> decode_link_user_message(const WireMessage& message,
                                                                       std::size_t max_payload);

// The bytes before and after the first space (either may be empty); none without a space.
std::optional<std::pair<std::string_view, std::string_view>> split_first_word(
    std::string_view bytes);
// One or more ASCII digits, leading zeros allowed, at most 65535.
std::optional<std::uint16_t> parse_decimal_u16(std::string_view text);
// 1 to 2147483647 as a signed 32-bit number; anything else fails.
std::optional<std::int32_t> to_positive_i32(std::int64_t value);

// Appends " 0 0 0 0 0", or ' 1 0 0 "" 0' when the flag is set.
void append_link_record_tail(std::string& buffer, bool flag);

}  // namespace korvane::protocol
