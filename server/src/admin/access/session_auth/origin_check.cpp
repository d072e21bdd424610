#include "admin/access/session_auth/origin_check.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "ascii_case.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::admin_session_auth {
namespace {

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool is_reg_name(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

bool is_unspecified(const admin_http::AdminSocketAddress& address) {
  return std::all_of(address.ip.bytes.begin(), address.ip.bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return encoding::equal_ignoring_ascii_case(a, b);
}

bool is_visible_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
  });
}

std::optional<ParsedOrigin> parse_origin(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  ParsedOrigin origin;
  const std::string_view scheme = text.substr(0, separator);
  if (!is_scheme(scheme)) return std::nullopt;
  origin.scheme = std::string(scheme);
  std::string_view authority = text.substr(separator + 3);
  origin.authority = std::string(authority);
  std::string_view port_text;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view literal = authority.substr(1, close - 1);
    if (!bans::parse_ipv6_address(literal)) return std::nullopt;
    origin.host = std::string(literal);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (!is_reg_name(host)) return std::nullopt;
    origin.host = std::string(host);
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
  }
  if (has_port) {
    if (port_text.empty() || port_text.size() > 5 || !all_digits(port_text)) return std::nullopt;
    unsigned value = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (value > 65535) return std::nullopt;
    origin.port = static_cast<std::uint16_t>(value);
  }
  return origin;
}

bool origin_matches_listener(const admin_http::HeaderFields& headers, const admin_http::AdminSocketAddress& bind,
                             bool secure, std::optional<std::span<const std::string>> https_host_names) {
  const auto header = headers.find("origin");
  if (!header || !is_visible_text(*header)) return false;
  const auto origin = parse_origin(*header);
  if (!origin) return false;
  if (origin->scheme != (secure ? "https" : "http")) return false;
  if (secure && https_host_names) {
    for (const std::string& name : *https_host_names) {
      if (equal_ignoring_case(name, origin->host)) return true;
    }
  }
  const std::uint16_t port = origin->port.value_or(secure ? 443 : 80);
  if (port != bind.port) return false;
  if (!is_unspecified(bind)) {
    const auto host = bans::parse_ip_address(origin->host);
    return host && host->family == bind.ip.family && host->bytes == bind.ip.bytes;
  }
  const auto host_header = headers.find("host");
  return host_header && is_visible_text(*host_header) && equal_ignoring_case(*host_header, origin->authority);
}

bool host_is_literal_or_localhost(std::optional<std::string_view> host) {
  if (!host) return true;
  std::string_view value = *host;
  std::string_view part;
  if (value.starts_with('[')) {
    value.remove_prefix(1);
    part = value.substr(0, value.find(']'));
  } else if (const std::size_t colon = value.find(':');
             colon != std::string_view::npos && all_digits(value.substr(colon + 1))) {
    part = value.substr(0, colon);
  } else {
    part = value;
  }
  return equal_ignoring_case(part, "localhost") || bans::parse_ip_address(part).has_value();
}

}  // namespace korvane::admin_session_auth
