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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// What the reader and the connection task share when they run on one strand: the reader may
// handle a frame itself instead of handing it on while the connection has none in hand (every
// frame handed on is handled), so the connection's frames keep their order. `handle` must not
// wait; true: the frame is handled. The connection counts each frame it has handled back off
// `in_hand` and clears `handle` before it ends. Either side notes the last frame received.
struct GuildReaderShortcut {
  std::function<bool(std::uint16_t type, std::string_view payload)> handle;
  std::size_t in_hand = 0;
  rt::Clock::time_point last_received = rt::Clock::now();
};

// Milliseconds since the connection's start at which the last frame went out.
using GuildLastSent = std::atomic<std::uint64_t>;

std::uint64_t guild_millis_since(rt::Clock::time_point start);

rt::Awaitable<void> run_guild_peer_writer(std::shared_ptr<GuildSocket> socket, rt::mpsc::Receiver<GuildFrame> queue,
                                          std::shared_ptr<GuildQueueBudget> budget, rt::Clock::time_point start,
                                          std::shared_ptr<GuildLastSent> last_sent);

// With a shortcut, every frame handed on is counted in it, and a frame its `handle` takes while
// nothing is in hand is not handed on.
rt::Awaitable<void> run_guild_peer_reader(std::shared_ptr<GuildSocket> socket,
                                          rt::mpsc::Sender<GuildInboundItem> inbound,
                                          std::shared_ptr<GuildReaderShortcut> shortcut = nullptr);

}  // namespace korvane::guild
