#include "app/process/commands/serve_arguments.hpp"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <charconv>

#include <fmt/format.h>

#include "utf8.hpp"

namespace korvane::lib {
namespace {

// 0 while unset; codes are 1 to 255.
std::atomic<unsigned> g_restart_exit_code{0};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

constexpr unsigned kRestartCodeLow = 1;
constexpr unsigned kRestartCodeHigh = 255;

enum class ServeOption : std::size_t { DataRoot, AdminBind, ShutdownPath, RestartExitCode };
constexpr std::array<std::string_view, 4> kServeOptions = {"--data-root", "--admin-bind", "--shutdown-path",
                                                           "--restart-exit-code"};
// Exact and case-sensitive: the same paths with a trailing "/" pass.
constexpr std::array<std::string_view, 3> kStatusRoutePaths = {"/api/v1/status", "/api/v1/ready",
                                                               "/api/v1/status/open-nap-listeners"};

std::string usage_line() {
  return fmt::format(
      "unsupported arguments: use serve [--data-root <absolute-path>] [--admin-bind <loopback-address>] "
      "[--shutdown-path <path>] [--restart-exit-code <{}-{}>]",
      kRestartCodeLow, kRestartCodeHigh);
}

std::string range_message() {
  return fmt::format("restart exit code must be an integer from {} to {}", kRestartCodeLow, kRestartCodeHigh);
}

// Decimal digits only (leading zeros allowed), from 1 to 255.
std::optional<std::uint8_t> parse_restart_exit_code(std::string_view text) {
  if (text.empty() || !encoding::is_valid_utf8(text)) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint8_t code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (error != std::errc() || end != text.data() + text.size() || code < kRestartCodeLow) return std::nullopt;
  return code;
}

bool is_valid_shutdown_path(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return false;
  for (std::string_view status : kStatusRoutePaths) {
    if (path == status) return false;
  }
  return true;
}

struct ParsedServe {
  std::optional<std::string> data_root;
  std::optional<std::string> admin_bind;
  std::optional<std::string> shutdown_path;
  std::optional<std::uint8_t> restart_exit_code;
};

// Steps of the walk over (option, value) pairs; the first fault ends it with its message.
[[nodiscard]] std::expected<ParsedServe, std::string> parse_serve_options(std::span<const std::string> args) {
  ParsedServe parsed;
  std::array<bool, kServeOptions.size()> seen{};
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (!encoding::is_valid_utf8(option)) return std::unexpected("unsupported non-Unicode serve argument");
    if (i + 1 == args.size()) return std::unexpected(usage_line());
    std::size_t index = 0;
    while (index < kServeOptions.size() && option != kServeOptions[index]) ++index;
    if (index == kServeOptions.size() || seen[index]) return std::unexpected(usage_line());
    seen[index] = true;
    const std::string& value = args[i + 1];
    switch (static_cast<ServeOption>(index)) {
      case ServeOption::DataRoot:
        parsed.data_root = value;
        break;
      case ServeOption::AdminBind:
        if (!encoding::is_valid_utf8(value)) return std::unexpected("administration bind must be Unicode");
        parsed.admin_bind = value;
        break;
      case ServeOption::ShutdownPath:
        if (!encoding::is_valid_utf8(value)) return std::unexpected("shutdown path must be Unicode");
        parsed.shutdown_path = value;
        break;
      case ServeOption::RestartExitCode:
        parsed.restart_exit_code = parse_restart_exit_code(value);
        if (!parsed.restart_exit_code) return std::unexpected(range_message());
        break;
    }
  }
  return parsed;
}

// The checks that follow the walk, in their order, and the serve request they give.
[[nodiscard]] std::expected<ServeRequest, std::string> check_serve_options(ParsedServe parsed) {
  ServeArguments arguments;
  arguments.data_root = parsed.data_root.value_or(std::string(kDefaultDataRoot));
  if (!arguments.data_root.native().starts_with('/')) return std::unexpected("serve data root must be an absolute path");
  if (parsed.shutdown_path && !is_valid_shutdown_path(*parsed.shutdown_path)) {
    return std::unexpected("shutdown path must be a distinct server-relative absolute path");
  }
  const std::string bind_text = parsed.admin_bind.value_or(std::string(kDefaultAdminBind));
  const auto address = parse_socket_address(bind_text);
  if (!address) return std::unexpected("administration address must be a numeric loopback socket address: " + bind_text);
  arguments.admin_address = *address;
  arguments.admin_bind_text = std::move(parsed.admin_bind);
  arguments.shutdown_path = std::move(parsed.shutdown_path);
  return ServeRequest{std::move(arguments), parsed.restart_exit_code};
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress parsed;
  std::string host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    parsed.ipv6 = true;
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  // inet_pton is strict: no leading zeros in a dotted quad, no zone after an IPv6 address.
  if (::inet_pton(parsed.ipv6 ? AF_INET6 : AF_INET, host.c_str(), parsed.address.data()) != 1) return std::nullopt;
  const auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  parsed.port = *port;
  return parsed;
}

std::expected<ServeRequest, std::string> read_serve_options(std::span<const std::string> args) {
  auto parsed = parse_serve_options(args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return check_serve_options(std::move(*parsed));
}

std::optional<std::uint8_t> restart_exit_code() {
  const unsigned code = g_restart_exit_code.load();
  if (code == 0) return std::nullopt;
  return static_cast<std::uint8_t>(code);
}

std::expected<void, std::uint8_t> set_restart_exit_code(std::uint8_t code) {
  unsigned held = 0;
  if (g_restart_exit_code.compare_exchange_strong(held, code) || held == code) return {};
  return std::unexpected(static_cast<std::uint8_t>(held));
}

}  // namespace korvane::lib
