#include "links/persistence/link_text_rules.hpp"

#include <array>
#include <charconv>

#include "ascii_case.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "utf8.hpp"

namespace korvane::server_link_persistence {
namespace {

constexpr std::size_t kMaxHostBytes = 253;

constexpr std::array<std::string_view, 3> kCompressionWords{"none", "max", "auto"};
constexpr std::array<std::string_view, 2> kAuthWords{"resolve", "password"};

// Calls visit(code point, byte offset, byte length) for each character; false on ill-formed UTF-8.
template <class Visit>
bool for_each_code_point(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t c = encoding::next_code_point(text, pos);
    if (c == encoding::kInvalidUtf8) return false;
    if (!visit(static_cast<char32_t>(c), start, pos - start)) return true;
  }
  return true;
}

std::string_view trim_spaces(std::string_view text) {
  std::size_t first = text.size();
  std::size_t end = 0;
  for_each_code_point(text, [&](char32_t c, std::size_t at, std::size_t length) {
    if (!is_link_white_space(c)) {
      if (first == text.size()) first = at;
      end = at + length;
    }
    return true;
  });
  if (first >= end) return {};
  return text.substr(first, end - first);
}

}  // namespace

std::string_view link_compression_text(LinkCompressionMode mode) {
  return kCompressionWords[static_cast<std::size_t>(mode)];
}

std::optional<LinkCompressionMode> parse_link_compression_mode(std::string_view text) {
  for (std::size_t i = 0; i < kCompressionWords.size(); ++i) {
    if (kCompressionWords[i] == text) return static_cast<LinkCompressionMode>(i);
  }
  return std::nullopt;
}

std::string_view link_auth_text(LinkAuthMode mode) {
  return kAuthWords[static_cast<std::size_t>(mode)];
}

std::optional<LinkAuthMode> parse_link_auth_mode(std::string_view text) {
  for (std::size_t i = 0; i < kAuthWords.size(); ++i) {
    if (kAuthWords[i] == text) return static_cast<LinkAuthMode>(i);
  }
  return std::nullopt;
}

bool is_link_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

bool is_link_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::string_view trim_link_white_space(std::string_view text) { return trim_spaces(text); }

std::optional<std::string> normalize_link_host_name(std::string_view text) {
  const std::string_view host = trim_spaces(text);
  if (host.empty() || host.size() > kMaxHostBytes) return std::nullopt;
  bool acceptable = true;
  const bool well_formed = for_each_code_point(host, [&](char32_t c, std::size_t, std::size_t) {
    acceptable = !is_link_white_space(c) && !is_link_control(c) && c != U'"';
    return acceptable;
  });
  if (!well_formed || !acceptable) return std::nullopt;
  return encoding::ascii_lowercase(host);
}

std::expected<std::optional<std::string>, LinkedServerError> normalize_lan_override_ip(
    std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_spaces(*text);
  if (trimmed.empty()) return std::nullopt;
  if (bans::parse_ipv4_dotted_quad(trimmed)) return std::string(trimmed);
  if (auto v6 = bans::parse_ipv6_address(trimmed)) {
    return bans::format_ipv6_canonical(*v6);
  }
  return std::unexpected(LinkedServerErrorKind::InvalidInput);
}

std::expected<std::optional<std::string>, LinkedServerError> check_stored_lan_override_ip(
    std::optional<std::string> stored) {
  if (!stored) return std::nullopt;
  auto normal = normalize_lan_override_ip(*stored);
  if (!normal || !*normal || **normal != *stored) {
    return std::unexpected(LinkedServerErrorKind::InvalidStored);
  }
  return stored;
}

std::optional<std::string> format_link_endpoint(std::string_view host, std::uint16_t port) {
  std::string endpoint = "[";
  endpoint.append(host);
  endpoint.append("]:");
  endpoint.append(std::to_string(port));
  bool clean = true;
  const bool well_formed = for_each_code_point(endpoint, [&](char32_t c, std::size_t, std::size_t) {
    clean = !is_link_control(c);
    return clean;
  });
  // Ill-formed bytes hold no control character; only the characters are judged.
  (void)well_formed;
  if (!clean) return std::nullopt;
  return endpoint;
}

bool link_password_length_ok(std::string_view password) {
  return password.size() >= kMinLinkPasswordBytes && password.size() <= kMaxLinkPasswordBytes;
}

std::optional<std::uint16_t> parse_decimal_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::uint16_t> parse_meta_ports(std::string_view text) {
  std::vector<std::uint16_t> ports;
  std::size_t piece_start = 0;
  bool in_piece = false;
  auto take = [&](std::string_view piece) {
    const auto port = parse_decimal_port(piece);
    if (!port || *port == 0) return;
    for (std::uint16_t known : ports) {
      if (known == *port) return;
    }
    ports.push_back(*port);
  };
  for_each_code_point(text, [&](char32_t c, std::size_t at, std::size_t) {
    if (is_link_white_space(c)) {
      if (in_piece) take(text.substr(piece_start, at - piece_start));
      in_piece = false;
    } else if (!in_piece) {
      in_piece = true;
      piece_start = at;
    }
    return true;
  });
  // Ill-formed UTF-8 ends the walk; the piece read so far is still judged (it cannot parse).
  if (in_piece) take(text.substr(piece_start));
  return ports;
}

std::string format_meta_ports(const std::vector<std::uint16_t>& ports) {
  std::string text;
  for (std::uint16_t port : ports) {
    if (!text.empty()) text.push_back(' ');
    text.append(std::to_string(port));
  }
  return text;
}

}  // namespace korvane::server_link_persistence
