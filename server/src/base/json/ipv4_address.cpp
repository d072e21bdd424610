#include "base/json/ipv4_address.hpp"

#include "dotted_quad.hpp"

namespace korvane::json {

std::optional<Ipv4Address> parse_ipv4_address(std::string_view text) {
  Ipv4Address address;
  std::size_t at = 0;
  for (std::size_t octet = 0; octet < address.octets.size(); ++octet) {
    if (octet > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address.octets[octet] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

std::string format_ipv4_address(const Ipv4Address& address) {
  return encoding::dotted_quad_text(address.octets);
}

bool Codec<Ipv4Address>::read(Source& source, Ipv4Address& out) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::string) return source.fail_invalid_type(kExpectIpv4Address);
  std::string text;
  if (!source.read_string(text)) return false;
  auto address = parse_ipv4_address(text);
  if (!address) return source.fail_data(std::string(kInvalidIpv4Syntax));
  out = *address;
  return true;
}

void Codec<Ipv4Address>::write(Writer& writer, const Ipv4Address& value) {
  writer.string(format_ipv4_address(value));
}

}  // namespace korvane::json
