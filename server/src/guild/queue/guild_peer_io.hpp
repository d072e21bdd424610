#pragma once
// The two socket tasks of a guild peer connection. The writer empties the send queue onto the
// socket frame by frame, gives each written frame's bytes back to the budget and notes when it
// last sent; when the queue has no sender left it shuts the sending direction, and a write error
// ends it with the queue closed. The reader cuts the incoming bytes into frames and hands them
// to the connection through a bounded channel, reading nothing more while the channel is full;
// a read error or an end of stream is one error item, after which it ends. Both run on the
// connection task's strand; besides them only a queueing thread's own send (GuildDirectWrite)
// touches the socket, a plain send on its descriptor ordered with the writer's by the gate.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>

#include "guild/queue/guild_peer_sender.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild {

using GuildSocket = boost::asio::ip::tcp::socket;

// The places of the inbound channel.
inline constexpr std::size_t kGuildInboundPlaces = 64;

struct GuildInboundFrame {
  std::uint16_t type = 0;
  std::string payload;
};
using GuildInboundItem = std::expected<GuildInboundFrame, std::error_code>;

// Milliseconds since the connection's start at which the last frame went out.
using GuildLastSent = std::atomic<std::uint64_t>;

std::uint64_t guild_millis_since(rt::Clock::time_point start);

rt::Awaitable<void> run_guild_peer_writer(std::shared_ptr<GuildSocket> socket, rt::mpsc::Receiver<GuildFrame> queue,
                                          std::shared_ptr<GuildQueueBudget> budget, rt::Clock::time_point start,
                                          std::shared_ptr<GuildLastSent> last_sent);

rt::Awaitable<void> run_guild_peer_reader(std::shared_ptr<GuildSocket> socket,
                                          rt::mpsc::Sender<GuildInboundItem> inbound);

}  // namespace korvane::guild
