#pragma once
// Opening a TCP connection to another server: the host name is resolved on the blocking pool,
// the IPv4 addresses are tried before the IPv6 ones (each family in the resolver's order), one
// attempt at a time, and the first connection that completes is returned. Each attempt has its
// own time limit, since the kernel's SYN retries alone take minutes. A caller that gives up drops
// the dial, which closes the socket it was connecting. Socket-facing code only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "rt/awaitable.hpp"

namespace korvane::outbound_dial {

enum class DialErrc {
  NoAddress = 1,  // "could not resolve to any address"; equivalent to std::errc::invalid_argument
};
const std::error_category& dial_category();
std::error_code make_error_code(DialErrc error);

// The resolver's own failures (getaddrinfo's codes, with their texts).
const std::error_category& resolve_category();

// The word an operator's console tells a failed dial by: "name_not_resolved" when the host name
// gave no address (the resolver failed or found none), else the connection's error word (see
// os_error::connection_error_word).
std::string_view dial_failure_word(const std::error_code& error);

inline constexpr std::chrono::seconds kDefaultAttemptLimit{10};

using DialResult = std::expected<boost::asio::ip::tcp::socket, std::error_code>;

[[nodiscard]] rt::Awaitable<DialResult> dial_outbound(std::string host, std::uint16_t port,
                                                      std::chrono::milliseconds attempt_limit = kDefaultAttemptLimit);

// Blocking (the blocking pool only): the system resolver's answer for (host, port) in its order,
// IPv4 and IPv6 stream addresses only, or its failure.
[[nodiscard]] std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::error_code> resolve_host(
    const std::string& host, std::uint16_t port);

// The addresses as they are tried: every IPv4 address, then every IPv6 address, each family in
// the order given.
std::vector<boost::asio::ip::tcp::endpoint> order_dial_addresses(std::vector<boost::asio::ip::tcp::endpoint> addresses);

// Tries the addresses in the order given; an attempt that does not complete within the limit
// fails with std::errc::timed_out. The last attempt's error when all fail; NoAddress for none.
[[nodiscard]] rt::Awaitable<DialResult> dial_addresses(std::vector<boost::asio::ip::tcp::endpoint> addresses,
                                                       std::chrono::milliseconds attempt_limit);

}  // namespace korvane::outbound_dial

template <>
struct std::is_error_code_enum<korvane::outbound_dial::DialErrc> : std::true_type {};
