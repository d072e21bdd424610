#include "links/transport/link_text_codec.hpp"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "arguments.hpp"
#include "ascii_case.hpp"
#include "messages/links/link_envelope.hpp"
#include "message_types.hpp"
#include "wire_text.hpp"

namespace korvane::server_link_transport {
namespace {

constexpr std::uint16_t kMaxFramePayload = 65535;
// The envelope's own fields: the inner type, the origin and two spaces at most.
constexpr std::size_t kEnvelopeOverhead = 16;

void wipe(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The text in the builder's mode, or none.
std::optional<std::string> encode_in_mode(std::string_view text, LinkTextMode mode) {
  return protocol::encode_client_text_owned(text, mode == kLinkTextUtf8);
}

bool is_link_blank(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return protocol::is_ascii_whitespace(static_cast<unsigned char>(c));
  });
}

// Empty bytes as two double quotes, bytes holding a space in double quotes, the rest as is.
void write_quoted_link_text(std::string& out, std::string_view bytes) {
  if (bytes.empty()) {
    out.append("\"\"");
  } else if (bytes.find(' ') != std::string_view::npos) {
    out.push_back('"');
    out.append(bytes);
    out.push_back('"');
  } else {
    out.append(bytes);
  }
}

template <class Integer>
void append_decimal(std::string& out, bool first, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  if (!first) out.push_back(' ');
  out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

template <class Builder>
void append_tail(Builder& builder, LinkDialect dialect, std::optional<std::int64_t> balance,
                 bool is_console) {
  if (dialect != LinkDialect::Korvane && dialect != LinkDialect::FaceNap) return;
  append_decimal(builder.buffer(), builder.at_first_argument(), balance.value_or(0));
  if (dialect == LinkDialect::FaceNap) protocol::append_link_record_tail(builder.buffer(), is_console);
}

template <class Builder>
void append_ext1(Builder& builder, std::uint8_t consent_state, const std::optional<Ipv6Bytes>& address) {
  std::string& out = builder.buffer();
  if (!builder.at_first_argument()) out.push_back(' ');
  out.append(kKorvaneExt1Marker);
  append_decimal(out, false, ext1_consent_digit(consent_state));
  out.push_back(' ');
  out.append(address ? format_ipv6_text(*address) : std::string("-"));
}

void put_word(char* at, std::uint16_t value, bool big_endian) {
  const auto high = static_cast<char>(value >> 8);
  const auto low = static_cast<char>(value & 0xFF);
  at[0] = big_endian ? high : low;
  at[1] = big_endian ? low : high;
}

}  // namespace

std::string_view link_dialect_name(LinkDialect dialect) {
  switch (dialect) {
    case LinkDialect::SlavaNap24:
      return "SlavaNap24";
    case LinkDialect::Korvane:
      return "Korvane";
    case LinkDialect::SlavaNap23:
      return "SlavaNap23";
    case LinkDialect::FaceNap:
      return "FaceNap";
  }
  return "SlavaNap24";
}

LinkMessageBuilder::~LinkMessageBuilder() { wipe(bytes_); }

std::optional<protocol::WireMessage> LinkMessageBuilder::finish(std::uint16_t type) && {
  if (!ok_) return std::nullopt;
  return protocol::WireMessage{type, protocol::Bytes::from_string(std::move(bytes_))};
}

LinkFrameBuilder::LinkFrameBuilder(std::uint16_t type, bool big_endian, LinkTextMode mode)
    : bytes_(protocol::kFrameHeaderSize, '\0'), mode_(mode), big_endian_(big_endian) {
  put_word(bytes_.data() + 2, type, big_endian_);
}

LinkFrameBuilder::~LinkFrameBuilder() { wipe(bytes_); }

std::optional<protocol::Bytes> LinkFrameBuilder::finish(std::size_t max_payload) && {
  const std::size_t length = bytes_.size() - protocol::kFrameHeaderSize;
  if (!ok_ || length > kMaxFramePayload || length > max_payload) return std::nullopt;
  put_word(bytes_.data(), static_cast<std::uint16_t>(length), big_endian_);
  return protocol::Bytes::from_string(std::move(bytes_));
}

void append_link_text_arg(LinkMessageBuilder& builder, std::string_view text) {
  std::string& out = builder.buffer();
  if (!out.empty()) out.push_back(' ');
  auto encoded = encode_in_mode(text, builder.mode());
  if (!encoded) {
    builder.fail();
    return;
  }
  if (is_link_blank(*encoded)) {
    out.append("\"\"");
  } else {
    write_quoted_link_text(out, *encoded);
  }
  wipe(*encoded);
}

void append_link_frame_text_arg(LinkFrameBuilder& builder, std::string_view text) {
  auto encoded = encode_in_mode(text, builder.mode());
  if (!encoded) {
    builder.fail();
    return;
  }
  std::string& out = builder.buffer();
  if (!builder.at_first_argument()) out.push_back(' ');
  write_quoted_link_text(out, *encoded);
  wipe(*encoded);
}

void append_link_raw_arg(LinkMessageBuilder& builder, std::string_view bytes) {
  std::string& out = builder.buffer();
  if (!out.empty()) out.push_back(' ');
  write_quoted_link_text(out, bytes);
}

void append_link_u8_arg(LinkMessageBuilder& b, std::uint8_t v) { append_decimal(b.buffer(), b.at_first_argument(), static_cast<unsigned>(v)); }
void append_link_u16_arg(LinkMessageBuilder& b, std::uint16_t v) { append_decimal(b.buffer(), b.at_first_argument(), static_cast<unsigned>(v)); }
void append_link_i32_arg(LinkMessageBuilder& b, std::int32_t v) { append_decimal(b.buffer(), b.at_first_argument(), v); }
void append_link_i64_arg(LinkMessageBuilder& b, std::int64_t v) { append_decimal(b.buffer(), b.at_first_argument(), v); }
void append_link_u64_arg(LinkMessageBuilder& b, std::uint64_t v) { append_decimal(b.buffer(), b.at_first_argument(), v); }
void append_frame_u8_arg(LinkFrameBuilder& b, std::uint8_t v) { append_decimal(b.buffer(), b.at_first_argument(), static_cast<unsigned>(v)); }
void append_frame_u16_arg(LinkFrameBuilder& b, std::uint16_t v) { append_decimal(b.buffer(), b.at_first_argument(), static_cast<unsigned>(v)); }
void append_frame_i32_arg(LinkFrameBuilder& b, std::int32_t v) { append_decimal(b.buffer(), b.at_first_argument(), v); }
void append_frame_u32_arg(LinkFrameBuilder& b, std::uint32_t v) { append_decimal(b.buffer(), b.at_first_argument(), v); }
void append_frame_i64_arg(LinkFrameBuilder& b, std::int64_t v) { append_decimal(b.buffer(), b.at_first_argument(), v); }
void append_frame_u64_arg(LinkFrameBuilder& b, std::uint64_t v) { append_decimal(b.buffer(), b.at_first_argument(), v); }

LinkFrameBuilder start_broadcast_envelope_frame(std::uint16_t inner_type, std::int32_t origin_link_id,
                                                bool big_endian, LinkTextMode mode) {
  LinkFrameBuilder builder(protocol::kLinkRoutedType, big_endian, mode);
  append_frame_u16_arg(builder, inner_type);
  append_frame_i32_arg(builder, origin_link_id);
  return builder;
}

void append_dialect_tail(LinkMessageBuilder& builder, LinkDialect dialect,
                         std::optional<std::int64_t> balance, bool is_console) {
  append_tail(builder, dialect, balance, is_console);
}

void append_frame_dialect_tail(LinkFrameBuilder& builder, LinkDialect dialect,
                               std::optional<std::int64_t> balance, bool is_console) {
  append_tail(builder, dialect, balance, is_console);
}

std::string format_ipv6_text(const Ipv6Bytes& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, address.data(), text, sizeof text) == nullptr) return "-";
  return text;
}

std::optional<Ipv6Bytes> parse_ipv6_text(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  Ipv6Bytes address{};
  if (inet_pton(AF_INET6, copy.c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

std::uint8_t ext1_consent_digit(std::uint8_t consent_state) {
  return static_cast<std::uint8_t>(consent_state + 1);
}

void append_korvane_ext1_tail(LinkMessageBuilder& builder, std::uint8_t consent_state,
                              const std::optional<Ipv6Bytes>& address) {
  append_ext1(builder, consent_state, address);
}

void append_korvane_ext1_frame_tail(LinkFrameBuilder& builder, std::uint8_t consent_state,
                                    const std::optional<Ipv6Bytes>& address) {
  append_ext1(builder, consent_state, address);
}

std::optional<std::vector<std::string>> split_link_arguments(std::string_view payload,
                                                             LinkTextMode mode) {
  const auto spans = protocol::split_arguments(payload);
  std::vector<std::string> arguments;
  arguments.reserve(spans.size());
  for (const auto& span : spans) {
    const std::string_view bytes = payload.substr(span.start, span.size());
    auto text = protocol::decode_wire_text(bytes, mode == kLinkTextUtf8);
    if (!text) return std::nullopt;
    arguments.push_back(std::move(*text));
  }
  return arguments;
}

void wipe_link_arguments(std::vector<std::string>& arguments) {
  for (auto& argument : arguments) wipe(argument);
}

std::expected<protocol::Bytes, protocol::FrameError> encode_link_frame_bytes(
    const protocol::WireMessage& message, std::size_t max_payload, bool big_endian) {
  auto frame = protocol::encode_frame(message, max_payload);
  if (!frame || !big_endian) return frame;
  std::string swapped(frame->view());
  std::swap(swapped[0], swapped[1]);
  std::swap(swapped[2], swapped[3]);
  return protocol::Bytes::from_string(std::move(swapped));
}

bool travels_in_broadcast_envelope(std::uint16_t type) {
  static constexpr std::array<std::uint16_t, 12> kTypes = {214,  400,  8010, 8011, 8023, 8024,
                                                           8025, 8026, 8027, 8029, 8031, 8032};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

std::expected<protocol::Bytes, protocol::FrameError> encode_link_message_for_peer(
    const protocol::WireMessage& message, std::int32_t own_link_id, std::size_t max_payload,
    bool big_endian) {
  if (!travels_in_broadcast_envelope(message.type)) {
    return encode_link_frame_bytes(message, max_payload, big_endian);
  }
  auto envelope = protocol::encode_link_routed_message(own_link_id, message, max_payload);
  if (!envelope) {
    const std::size_t inner = message.payload.size();
    const std::size_t length = inner > std::numeric_limits<std::size_t>::max() - kEnvelopeOverhead
                                   ? std::numeric_limits<std::size_t>::max()
                                   : inner + kEnvelopeOverhead;
    protocol::FrameError error;
    error.kind = protocol::FrameErrorKind::PayloadTooLarge;
    error.payload_length = length;
    error.max_payload = max_payload;
    return std::unexpected(error);
  }
  return encode_link_frame_bytes(*envelope, max_payload, big_endian);
}

bool find_name_in_offer_list(OfferListCursor& cursor, std::string_view text) {
  if (cursor.list == nullptr) return false;
  const auto& list = *cursor.list;
  for (std::size_t i = cursor.next; i < list.size(); ++i) {
    const bool equal = encoding::equal_ignoring_ascii_case(list[i], text);
    if (equal) {
      cursor.next = i + 1;
      return true;
    }
  }
  cursor.next = list.size();
  return false;
}

}  // namespace korvane::server_link_transport
