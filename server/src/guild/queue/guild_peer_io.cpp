#include "guild/queue/guild_peer_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "frame.hpp"

namespace korvane::guild {
namespace {

namespace asio = boost::asio;

// One read takes what the socket holds, up to this; the frames in it are handed on in order.
constexpr std::size_t kReadChunk = 64 * 1024;

void shut_sending(GuildSocket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(GuildSocket::shutdown_send, ignored);
}

}  // namespace

std::uint64_t guild_millis_since(rt::Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(rt::Clock::now() - start).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

rt::Awaitable<void> run_guild_peer_writer(std::shared_ptr<GuildSocket> socket, rt::mpsc::Receiver<GuildFrame> queue,
                                          std::shared_ptr<GuildQueueBudget> budget, rt::Clock::time_point start,
                                          std::shared_ptr<GuildLastSent> last_sent) {
  while (true) {
    std::optional<GuildFrame> frame = co_await queue.recv();
    if (!frame) {
      shut_sending(*socket);
      co_return;
    }
    auto [error, written] = co_await asio::async_write(*socket, asio::buffer(frame->data(), frame->size()),
                                                       asio::as_tuple(asio::use_awaitable));
    budget->queued.fetch_sub(frame->size());
    if (error || written != frame->size()) {
      // Later queueing fails; what is still queued goes with the receiver.
      queue.close();
      shut_sending(*socket);
      co_return;
    }
    last_sent->store(guild_millis_since(start));
  }
}

rt::Awaitable<void> run_guild_peer_reader(std::shared_ptr<GuildSocket> socket,
                                          rt::mpsc::Sender<GuildInboundItem> inbound) {
  std::string buffer;
  std::size_t used = 0;  // bytes of `buffer` already handed on
  while (true) {
    // Every complete frame in the buffer, in order.
    while (buffer.size() - used >= protocol::kFrameHeaderSize) {
      const auto* head = reinterpret_cast<const unsigned char*>(buffer.data() + used);
      const std::size_t length = static_cast<std::size_t>(head[0] | (head[1] << 8));
      const auto type = static_cast<std::uint16_t>(head[2] | (head[3] << 8));
      if (buffer.size() - used < protocol::kFrameHeaderSize + length) break;
      GuildInboundFrame frame{type, buffer.substr(used + protocol::kFrameHeaderSize, length)};
      used += protocol::kFrameHeaderSize + length;
      if (!co_await inbound.send(GuildInboundItem(std::move(frame)))) co_return;
    }
    buffer.erase(0, used);
    used = 0;
    const std::size_t kept = buffer.size();
    buffer.resize(kept + kReadChunk);
    auto [error, read] = co_await socket->async_read_some(asio::buffer(buffer.data() + kept, kReadChunk),
                                                          asio::as_tuple(asio::use_awaitable));
    buffer.resize(kept + read);
    if (error || read == 0) {
      const std::error_code reported = error ? std::error_code(error) : std::make_error_code(std::errc::connection_reset);
      (void)co_await inbound.send(GuildInboundItem(std::unexpected(reported)));
      co_return;
    }
  }
}

}  // namespace korvane::guild
