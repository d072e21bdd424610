#pragma once
// What the serve command hands to the serve sequence, the parser of its numeric socket
// addresses, and the process-wide restart exit code. Pure but for that once-set cell.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::lib {

inline constexpr std::string_view kDefaultDataRoot = "/var/lib/korvane-server";
inline constexpr std::string_view kDefaultAdminBind = "127.0.0.1:38080";

// An IPv4 or IPv6 address (numeric, no zone) with a port.
struct SocketAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only; never set from the command line, which has no zones
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// "192.0.2.1:38080" or "[2001:db8::1]:38080": a strict dotted quad or an IPv6 address in
// brackets, a colon and a decimal port; no host names, no zone.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

struct ServeArguments {
  std::filesystem::path data_root;              // absolute; any bytes
  SocketAddress admin_address;                  // parsed --admin-bind, or the default
  std::optional<std::string> admin_bind_text;   // --admin-bind exactly as written, when given
  std::optional<std::string> shutdown_path;
};

struct ServeRequest {
  ServeArguments arguments;
  std::optional<std::uint8_t> restart_exit_code;  // 1 to 255
};

// The options after the word serve, read and checked; the message of the first fault (each
// means exit code 2). Options are reported in the order they appear, then the data root, the
// shutdown path and the admin address in that order.
[[nodiscard]] std::expected<ServeRequest, std::string> read_serve_options(std::span<const std::string> args);

// The exit code that delegates a restart to the supervisor, when serve was given one.
std::optional<std::uint8_t> restart_exit_code();
// Sets the cell once; the value already held when it holds another one.
[[nodiscard]] std::expected<void, std::uint8_t> set_restart_exit_code(std::uint8_t code);

}  // namespace korvane::lib
