#pragma once
// The frames of a guild handshake over a fresh TCP connection, one at a time, the one failure
// record a handshake ends with (what went wrong, which side ended it, and whether the peer is
// told with a Refusal) and the time limit a whole handshake runs under. Socket-facing (Asio).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/tcp.hpp>

#include "guild/service/guild_peer_table.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/deadline.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild {

using GuildStream = boost::asio::ip::tcp::socket;

struct GuildHandshakeFailure {
  GuildDisconnectReason reason;
  std::optional<std::uint8_t> refusal;  // the code the peer is sent, equal to reason.code
};

// This server refuses: source "local", now, with a refusal of the code.
GuildHandshakeFailure new_guild_refusal(std::uint8_t code, std::string_view detail);
// The connection failed: source "network", code 8, nothing sent.
GuildHandshakeFailure new_guild_network_failure(std::string_view detail);
// The peer's Refusal: its description and code, source "remote", nothing sent back.
GuildHandshakeFailure guild_failure_of_refusal(const Refusal& refusal);

// Unix seconds, 0 before 1970.
std::uint64_t guild_unix_now();

enum class GuildWriteError : std::uint8_t { Encode, WriteZero, Io };

[[nodiscard]] rt::Awaitable<std::expected<void, GuildWriteError>> write_guild_handshake(GuildStream& stream,
                                                                                        const GuildMessage& message);

// The next frame: the message of the expected type, a received Refusal (at any step), or the
// failure ("handshake-read", "malformed-handshake", "malformed-close",
// "unexpected-handshake-message"). The type is checked before anything is decoded.
using GuildHandshakeRead = std::variant<GuildMessage, Refusal, GuildHandshakeFailure>;
[[nodiscard]] rt::Awaitable<GuildHandshakeRead> read_guild_handshake(GuildStream& stream, std::uint16_t expected_type);

// One Refusal with the code and no description, then the sending side shut; errors ignored.
rt::Awaitable<void> send_guild_refusal(GuildStream& stream, std::uint8_t code);

// A handshake under a time limit; none when the limit passed first. Reaching the limit cancels
// the wait the handshake is in, and the handshake then ends with a failed read or write of its
// own: such a network failure, seen once the deadline has passed, is the limit's.
template <class T, class Rep, class Period>
rt::Awaitable<std::optional<std::expected<T, GuildHandshakeFailure>>> guild_handshake_within(
    std::chrono::duration<Rep, Period> limit, rt::Awaitable<std::expected<T, GuildHandshakeFailure>> handshake) {
  const auto deadline = rt::deadline_after(limit);
  auto outcome = co_await rt::timeout(limit, std::move(handshake));
  if (!outcome) co_return std::nullopt;
  const bool cut_short = !*outcome && (*outcome).error().reason.source == GuildReasonSource::Network && deadline &&
                         rt::Clock::now() >= *deadline;
  if (cut_short) co_return std::nullopt;
  co_return std::move(*outcome);
}

}  // namespace korvane::guild
