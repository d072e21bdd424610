#include "links/transport/link_field_readers.hpp"

#include <limits>

#include "ascii_case.hpp"
#include "hex_digits.hpp"
#include "unicode_fold.hpp"
#include "wire_text.hpp"

namespace korvane::server_link_transport {
namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint16_t kDefaultServerPort = 8888;
constexpr std::size_t kServerPortCharacters = 5;
constexpr std::int64_t kHighestLevel = 5;
constexpr std::int64_t kDefaultLevel = 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits of the base accumulated into 64 bits; none for no digits, a bad digit or overflow.
std::optional<std::uint64_t> accumulate(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = base == 16 ? encoding::hex_digit_value(c) : (is_digit(c) ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<unsigned>(d);
  }
  return value;
}

std::optional<std::uint32_t> parse_u32_decimal_with_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto value = accumulate(text, 10);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<std::int64_t> parse_link_integer_literal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::optional<std::uint64_t> magnitude;
  bool hex = true;
  if (text.front() == '$' || text.front() == 'x' || text.front() == 'X') {
    magnitude = accumulate(text.substr(1), 16);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    magnitude = accumulate(text.substr(2), 16);
  } else {
    hex = false;
    magnitude = accumulate(text, 10);
  }
  if (!magnitude) return std::nullopt;
  if (negative) {
    if (*magnitude > kSignBit) return std::nullopt;
    return static_cast<std::int64_t>(~*magnitude + 1);
  }
  if (!hex && *magnitude >= kSignBit) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = accumulate(text, 10);
  if (!magnitude) return std::nullopt;
  if (negative) {
    if (*magnitude > kSignBit) return std::nullopt;
    return static_cast<std::int64_t>(~*magnitude + 1);
  }
  if (*magnitude >= kSignBit) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::int64_t parse_lenient_i64(std::string_view text) { return parse_signed_decimal(text).value_or(0); }

std::int32_t parse_lenient_i32(std::string_view text) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(parse_lenient_i64(text)) & 0xFFFFFFFF));
}

std::optional<std::int32_t> optional_i32_arg(const std::vector<std::string>& arguments, std::size_t n) {
  if (n >= arguments.size()) return std::nullopt;
  const auto value = parse_signed_decimal(arguments[n]);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::int64_t parse_link_level(std::string_view text) {
  const auto level = parse_signed_decimal(text);
  return level && *level >= 0 && *level <= kHighestLevel ? *level : kDefaultLevel;
}

std::optional<std::uint16_t> parse_link_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto value = accumulate(text, 10);
  if (!value || *value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::pair<std::string, std::uint16_t>> parse_bracketed_host_port(std::string_view text) {
  std::string_view host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const auto close = text.find("]:", 1);
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    if (host.find(']') != std::string_view::npos) return std::nullopt;
    port_text = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    port_text = text.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  const auto port = parse_link_port(port_text);
  if (!port || *port == 0) return std::nullopt;
  return std::pair{std::string(host), *port};
}

LinkServerAddress parse_link_server_address(std::string_view text) {
  text = encoding::trim_unicode_space(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return LinkServerAddress{encoding::ascii_lowercase(text)};
  LinkServerAddress address{encoding::ascii_lowercase(text.substr(0, colon))};
  // At most five characters: a longer number is cut, not refused.
  std::string_view port_text = text.substr(colon + 1);
  std::size_t cut = 0;
  for (std::size_t characters = 0; cut < port_text.size() && characters < kServerPortCharacters;
       ++characters) {
    const auto lead = static_cast<unsigned char>(port_text[cut]);
    cut += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  const auto port = parse_u32_decimal_with_plus(port_text.substr(0, std::min(cut, port_text.size())));
  if (!port) {
    address.port = kDefaultServerPort;
  } else if (*port > 0xFFFF) {
    address.valid = false;
  } else {
    address.port = static_cast<std::uint16_t>(*port);
  }
  return address;
}

std::string join_with_space(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  joined.push_back(' ');
  joined.append(b);
  return joined;
}

std::optional<std::string> transcode_payload_prefix(std::string_view payload, bool from_utf8,
                                                    std::size_t prefix_length, bool to_utf8) {
  if (payload.size() < prefix_length) return std::nullopt;
  if (from_utf8 == to_utf8) return std::string(payload);
  const auto text = protocol::decode_wire_text(payload.substr(0, prefix_length), from_utf8);
  if (!text) return std::nullopt;
  auto encoded = protocol::encode_client_text_owned(*text, to_utf8);
  if (!encoded) return std::nullopt;
  encoded->append(payload.substr(prefix_length));
  return encoded;
}

}  // namespace korvane::server_link_transport
