#pragma once
// Small pure functions that command execution, the command handlers, the operator commands and
// the link events share to read arguments and numbers, cut text to a byte limit and show times.
// None keeps state or takes a lock, except the millisecond tick, which reads a clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"

namespace korvane::text_arguments {

// The payload from the start of argument n to its end, as lossy UTF-8; empty without argument n.
std::string rest_from_argument(std::string_view payload, std::size_t n);

// Every argument decoded as protocol::decode_wire_text does (valid UTF-8 as is, else strict
// CP932); none as soon as one fails.
std::optional<std::vector<std::string>> decode_all_arguments(std::string_view payload, bool utf8);

// An optional sign and at least one digit, nothing else, within 32 bits; otherwise the default.
std::int32_t parse_int_or(std::optional<std::string_view> text, std::int32_t fallback);

// The text, or "1" when absent.
std::string text_or_one(std::optional<std::string_view> text);

// At least 7 bytes, the first seven "server:" in any ASCII case, and no UTF-8 continuation byte
// right after them.
bool starts_with_server_prefix(std::string_view text);

// The longest prefix of at most `limit` bytes that decodes cleanly (UTF-8, or strict CP932
// without the flag); min(limit, length) when the whole text does not decode; 0 when no
// prefix does.
std::size_t cut_at_character_boundary(std::string_view bytes, std::size_t limit, bool utf8);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; times past 9999-12-31T23:59:59Z show as 1970-01-01T00:00:00Z.
std::string format_unix_timestamp(std::uint64_t unix_seconds);

// "m:ss" below an hour, else "h:mm:ss" with the hours taken modulo 24 (whole days are not shown).
std::string format_clock_duration(std::uint64_t seconds);

// Milliseconds on the monotonic clock since the tick's first use, wrapped to 32 bits: the value
// as it is, and the same with 0 replaced by 1.
std::pair<std::uint32_t, std::uint32_t> millisecond_tick();

// The argument lines of the ban relays; every argument but the timed line's reason is quoted as
// protocol::quote_wire_argument does.
// "<target> <seconds>[ <reason>]", the reason written as it is.
std::string timed_ban_line(std::string_view target, std::uint64_t timeout_seconds,
                           std::optional<std::string_view> reason);
// "<target> <number> <reason>".
std::string ban_line_with_reason(std::string_view target, std::uint64_t number, std::string_view reason);
// "<target> <actor> <number> <reason> 0".
std::string server_ban_line(std::string_view target, std::string_view actor, std::uint64_t number,
                            std::string_view reason);

// Where a user is sent on: a host text and a port.
struct RedirectTarget {
  std::string host;
  std::uint16_t port = 0;
};

// The redirect frame (821: host, space, port in decimal, encoded for the user); none without a
// target or when the frame cannot be built.
std::optional<protocol::Bytes> build_redirect_frame(const std::optional<RedirectTarget>& target, bool utf8,
                                                    std::size_t max_payload);

// With a target, the redirect frame followed by `run`; without one, or when the frame cannot be
// built, `run` unchanged.
protocol::Bytes prepend_redirect_frame(const std::optional<RedirectTarget>& target, bool utf8,
                                       std::size_t max_payload, protocol::Bytes run);

}  // namespace korvane::text_arguments
