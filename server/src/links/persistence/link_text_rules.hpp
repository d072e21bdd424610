#pragma once
// The text rules of linked-server rows: host names, LAN override addresses, endpoint texts,
// the stored mode words and port lists. Pure; the repository, the admin API, the link layer
// and the FaceNap import call them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/persistence/linked_server_error.hpp"

namespace korvane::server_link_persistence {

enum class LinkCompressionMode : std::uint8_t { None, Max, Auto };
enum class LinkAuthMode : std::uint8_t { Resolve, Password };

// The stored words ("none", "max", "auto"; "resolve", "password"); parsing is exact.
std::string_view link_compression_text(LinkCompressionMode mode);
std::optional<LinkCompressionMode> parse_link_compression_mode(std::string_view text);
std::string_view link_auth_text(LinkAuthMode mode);
std::optional<LinkAuthMode> parse_link_auth_mode(std::string_view text);

// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) and the control characters below U+0020 and U+007F..U+009F.
bool is_link_white_space(char32_t c);
bool is_link_control(char32_t c);

// The text without that white space at either end.
std::string_view trim_link_white_space(std::string_view text);

// Trimmed of white space; refused when empty, above 253 bytes, or holding white space, a
// control character, a double quote or ill-formed UTF-8. ASCII letters are lower-cased.
std::optional<std::string> normalize_link_host_name(std::string_view text);

// Absent or blank: none. Otherwise the trimmed text must be an IPv4 dotted quad or an IPv6
// address; the result is its canonical text. Anything else is InvalidInput.
[[nodiscard]] std::expected<std::optional<std::string>, LinkedServerError>
normalize_lan_override_ip(std::optional<std::string_view> text);

// A stored address must be exactly its own canonical text; else InvalidStored.
[[nodiscard]] std::expected<std::optional<std::string>, LinkedServerError>
check_stored_lan_override_ip(std::optional<std::string> stored);

// "[" host "]:" port; none when the result holds a control character.
std::optional<std::string> format_link_endpoint(std::string_view host, std::uint16_t port);

// The length rule of link passwords: 1 to 1024 bytes.
inline constexpr std::size_t kMinLinkPasswordBytes = 1;
inline constexpr std::size_t kMaxLinkPasswordBytes = 1024;
bool link_password_length_ok(std::string_view password);

// A decimal 16-bit value: ASCII digits with at most one leading '+', no overflow.
std::optional<std::uint16_t> parse_decimal_port(std::string_view text);

// The ports of a space-separated text in order: pieces that are not ports, 0 and repetitions
// are skipped. Never fails.
std::vector<std::uint16_t> parse_meta_ports(std::string_view text);
// The ports in decimal joined by single spaces; the empty list is the empty text.
std::string format_meta_ports(const std::vector<std::uint16_t>& ports);

}  // namespace korvane::server_link_persistence
