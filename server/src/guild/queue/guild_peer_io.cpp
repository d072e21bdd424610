#include "guild/queue/guild_peer_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "frame.hpp"

namespace korvane::guild {
namespace {

namespace asio = boost::asio;

// One read takes what the socket holds, up to this; the frames in it are handed on in order.
constexpr std::size_t kReadChunk = 64 * 1024;
// The most bytes the writer joins into one write from the frames waiting in its queue.
constexpr std::size_t kJoinedWrite = 64 * 1024;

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
  // A frame is first offered to the socket without waiting: one the socket takes whole (nearly
  // always) is then written without a completion handed through the scheduler, and only what it
  // did not take goes by an asynchronous write. The socket's reads stay asynchronous. Frames
  // already waiting behind the first go with it in one write, until it holds kJoinedWrite bytes.
  // While it runs, queueing threads may send on the socket themselves (GuildDirectWrite).
  boost::system::error_code mode_error;
  socket->non_blocking(true, mode_error);
  GuildDirectWrite& direct = budget->direct;
  if (!mode_error) {
    const std::lock_guard gate(direct.gate);
    direct.descriptor = socket->native_handle();
    direct.note_sent = [last_sent, start] { last_sent->store(guild_millis_since(start)); };
  }
  // However the writer ends (an abort too), no queueing thread writes to the socket afterwards.
  struct DirectWritesEnd {
    GuildDirectWrite& direct;
    void now() const {
      const std::lock_guard gate(direct.gate);
      direct.descriptor = -1;
      direct.note_sent = nullptr;
      direct.remainder.clear();
    }
    ~DirectWritesEnd() { now(); }
  } direct_writes_end{direct};
  std::vector<char> joined;
  while (true) {
    std::optional<GuildFrame> frame = co_await queue.recv();
    if (!frame) {
      shut_sending(*socket);
      co_return;
    }
    const char* data = frame->data();
    std::size_t size = frame->size();
    bool closed = false;
    joined.clear();
    while (size < kJoinedWrite) {
      auto next = queue.try_recv();
      if (!next) {
        closed = next.error() == rt::TryRecvError::Closed;
        break;
      }
      if (joined.empty()) joined.insert(joined.end(), frame->data(), frame->data() + frame->size());
      joined.insert(joined.end(), next->data(), next->data() + next->size());
      size = joined.size();
    }
    boost::system::error_code error;
    std::size_t written = 0;
    {
      const std::lock_guard gate(direct.gate);
      if (!direct.remainder.empty()) {
        // The unsent end of a queueing thread's own send goes before this frame.
        if (joined.empty()) joined.insert(joined.end(), frame->data(), frame->data() + frame->size());
        joined.insert(joined.begin(), direct.remainder.begin(), direct.remainder.end());
        direct.remainder.clear();
        size = joined.size();
      }
      if (!joined.empty()) data = joined.data();
      if (!mode_error && size > 0) {
        written = socket->write_some(asio::buffer(data, size), error);
        if (error == asio::error::would_block || error == asio::error::try_again) error.clear();
      }
    }
    if (!error && written < size) {
      auto [rest_error, rest] = co_await asio::async_write(*socket, asio::buffer(data + written, size - written),
                                                           asio::as_tuple(asio::use_awaitable));
      error = rest_error;
      written += rest;
    }
    budget->queued.fetch_sub(size);
    if (error || written != size) {
      // Later queueing fails, sending directly too; what is still queued goes with the receiver.
      direct_writes_end.now();
      queue.close();
      shut_sending(*socket);
      co_return;
    }
    if (size > 0) last_sent->store(guild_millis_since(start));
    if (closed) {
      shut_sending(*socket);
      co_return;
    }
  }
}

rt::Awaitable<void> run_guild_peer_reader(std::shared_ptr<GuildSocket> socket,
                                          rt::mpsc::Sender<GuildInboundItem> inbound,
                                          std::shared_ptr<GuildReaderShortcut> shortcut) {
  // Bytes [begin, end) of the buffer are read and not yet handed on; a frame is at most
  // 4 + 65535 bytes, so a whole one always fits once the rest is moved to the front. Left
  // uninitialised, so an idle connection keeps only the pages its reads have touched.
  const std::size_t capacity = protocol::kFrameHeaderSize + kGuildMaxPayload + kReadChunk;
  const auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t begin = 0;
  std::size_t end = 0;
  while (true) {
    // Every complete frame in the buffer, in order.
    while (end - begin >= protocol::kFrameHeaderSize) {
      const auto* head = reinterpret_cast<const unsigned char*>(buffer.get() + begin);
      const std::size_t length = static_cast<std::size_t>(head[0] | (head[1] << 8));
      const auto type = static_cast<std::uint16_t>(head[2] | (head[3] << 8));
      if (end - begin < protocol::kFrameHeaderSize + length) break;
      const char* payload = buffer.get() + begin + protocol::kFrameHeaderSize;
      begin += protocol::kFrameHeaderSize + length;
      if (shortcut) {
        if (shortcut->in_hand == 0 && shortcut->handle && shortcut->handle(type, std::string_view(payload, length))) {
          shortcut->last_received = rt::Clock::now();
          continue;
        }
        ++shortcut->in_hand;
      }
      GuildInboundFrame frame{type, std::string(payload, length)};
      if (!co_await inbound.send(GuildInboundItem(std::move(frame)))) co_return;
    }
    if (begin == end) {
      begin = end = 0;
    } else if (capacity - end < kReadChunk) {
      std::memmove(buffer.get(), buffer.get() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    auto [error, read] = co_await socket->async_read_some(asio::buffer(buffer.get() + end, capacity - end),
                                                          asio::as_tuple(asio::use_awaitable));
    end += read;
    if (error || read == 0) {
      const std::error_code reported = error ? std::error_code(error) : std::make_error_code(std::errc::connection_reset);
      if (shortcut) ++shortcut->in_hand;
      (void)co_await inbound.send(GuildInboundItem(std::unexpected(reported)));
      co_return;
    }
  }
}

}  // namespace korvane::guild
