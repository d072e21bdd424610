// The message stamps, the e-mail address check and the address classifications.
#include "state/session_registry/operations/text_checks.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace korvane::session_registry {
namespace {

using bans::IpAddress;

constexpr std::size_t kEmailMaxLength = 255;  // this length and longer is refused
constexpr std::size_t kLocalPartMaxLength = 64;
constexpr std::size_t kDomainMaxLength = 256;  // this length and longer is refused
constexpr std::size_t kLabelMaxLength = 63;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_atom_char(char c) { return is_ascii_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").contains(c); }

// Calls f on every piece between dots; false as soon as one piece fails.
template <class F>
bool all_dot_pieces(std::string_view text, F f) {
  while (true) {
    const auto dot = text.find('.');
    if (!f(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool is_dot_atom(std::string_view local) {
  return all_dot_pieces(local, [](std::string_view piece) {
    return !piece.empty() && std::ranges::all_of(piece, is_atom_char);
  });
}

bool is_domain(std::string_view domain) {
  return all_dot_pieces(domain, [](std::string_view label) {
    return !label.empty() && label.size() <= kLabelMaxLength && label.front() != '-' && label.back() != '-' &&
           std::ranges::all_of(label, [](char c) { return is_ascii_alnum(c) || c == '-'; });
  });
}

bool is_mapped_ipv4(const IpAddress& address) {
  if (address.family != IpAddress::Family::V6) return false;
  constexpr std::array<std::uint8_t, 12> kPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(kPrefix.begin(), kPrefix.end(), address.bytes.begin());
}

std::optional<IpAddress> as_ipv4(const IpAddress& address) {
  if (address.family == IpAddress::Family::V4) return address;
  if (!is_mapped_ipv4(address)) return std::nullopt;
  IpAddress v4;
  std::copy_n(address.bytes.begin() + 12, 4, v4.bytes.begin());
  return v4;
}

void add_distinct(std::vector<IpAddress>& list, const IpAddress& address) {
  if (std::ranges::find(list, address) == list.end()) list.push_back(address);
}

bool contains(const std::vector<IpAddress>& list, const IpAddress& address) {
  return std::ranges::find(list, address) != list.end();
}

}  // namespace

MessageStamp message_stamp(std::int64_t unix_seconds) {
  std::tm local{};
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  if (unix_seconds >= 0 && localtime_r(&seconds, &local) != nullptr) {
    return MessageStamp{fmt::format("{:04}/{:02}/{:02}", local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday),
                        fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec)};
  }
  return MessageStamp{fmt::format("{}", unix_seconds), std::string()};
}

std::string_view to_string(EmailCheckError error) {
  switch (error) {
    case EmailCheckError::Empty: return "e-mail address is empty";
    case EmailCheckError::ContainsNul: return "e-mail address contains a NUL character";
    case EmailCheckError::ContainsLineBreak: return "e-mail address contains a line break";
    case EmailCheckError::ContainsControl: return "e-mail address contains a control character";
    case EmailCheckError::NotAscii: return "e-mail address contains a character outside ASCII";
    case EmailCheckError::TooLong: return "e-mail address is too long";
    case EmailCheckError::LocalPartTooLong: return "e-mail local part is too long";
    case EmailCheckError::DomainTooLong: return "e-mail domain is too long";
    case EmailCheckError::Malformed: return "e-mail address is malformed";
  }
  return "e-mail address is malformed";
}

std::expected<std::string, EmailCheckError> check_email_address(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::unexpected(EmailCheckError::Empty);
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) return std::unexpected(EmailCheckError::ContainsNul);
    if (byte == '\r' || byte == '\n') return std::unexpected(EmailCheckError::ContainsLineBreak);
    if (byte < 0x20 || byte == 0x7F) return std::unexpected(EmailCheckError::ContainsControl);
    if (byte > 0x7F) return std::unexpected(EmailCheckError::NotAscii);
  }
  if (text.size() >= kEmailMaxLength) return std::unexpected(EmailCheckError::TooLong);
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size() ||
      text.find('@', at + 1) != std::string_view::npos) {
    return std::unexpected(EmailCheckError::Malformed);
  }
  const auto local = text.substr(0, at);
  const auto domain = text.substr(at + 1);
  if (local.size() > kLocalPartMaxLength) return std::unexpected(EmailCheckError::LocalPartTooLong);
  if (domain.size() >= kDomainMaxLength) return std::unexpected(EmailCheckError::DomainTooLong);
  if (!is_dot_atom(local) || !is_domain(domain)) return std::unexpected(EmailCheckError::Malformed);
  return std::string(text);
}

bool is_public_ipv4(const IpAddress& address) {
  const auto& b = address.bytes;
  const bool unspecified = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
  const bool broadcast = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
  const bool not_public = unspecified || broadcast || b[0] == 10 || (b[0] == 100 && (b[1] & 0xC0) == 64) ||
                          b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
                          (b[0] == 192 && b[1] == 0 && b[2] == 2) || (b[0] == 192 && b[1] == 168) ||
                          (b[0] == 198 && b[1] == 51 && b[2] == 100) || (b[0] == 203 && b[1] == 0 && b[2] == 113) ||
                          b[0] >= 224;
  return !not_public;
}

Ipv4Classification classify_ipv4_addresses(std::string_view host_name, const std::vector<IpAddress>& addresses,
                                           const std::optional<IpAddress>& expected) {
  Ipv4Classification result{.host_name = std::string(host_name), .addresses = {}, .expected = expected};
  for (const auto& address : addresses) {
    if (auto v4 = as_ipv4(address)) add_distinct(result.addresses, *v4);
  }
  if (result.addresses.empty()) {
    result.verdict = Ipv4Verdict::NoIpv4Address;
  } else if (expected && contains(result.addresses, *expected)) {
    result.verdict = Ipv4Verdict::ExpectedFound;
  } else if (std::ranges::any_of(result.addresses, is_public_ipv4)) {
    result.verdict = expected ? Ipv4Verdict::ExpectedMissingPublicFound : Ipv4Verdict::PublicFound;
  } else {
    result.verdict = Ipv4Verdict::NoPublicAddress;
  }
  return result;
}

std::optional<Ipv6Classification> classify_ipv6_addresses(const std::vector<IpAddress>& addresses,
                                                          const Ipv6Expectation& expectation) {
  if (expectation.kind == Ipv6Expectation::Kind::Skip) return std::nullopt;
  Ipv6Classification result;
  for (const auto& address : addresses) {
    if (address.family == IpAddress::Family::V6 && !is_mapped_ipv4(address)) add_distinct(result.addresses, address);
  }
  if (expectation.kind == Ipv6Expectation::Kind::None) {
    if (result.addresses.empty()) return std::nullopt;
    result.verdict = Ipv6Verdict::UnexpectedIpv6;
    return result;
  }
  result.expected = expectation.address;
  if (result.addresses.empty()) {
    result.verdict = Ipv6Verdict::ExpectedButNoIpv6;
  } else {
    result.verdict = contains(result.addresses, expectation.address) ? Ipv6Verdict::ExpectedFound
                                                                     : Ipv6Verdict::ExpectedMissing;
  }
  return result;
}

}  // namespace korvane::session_registry
