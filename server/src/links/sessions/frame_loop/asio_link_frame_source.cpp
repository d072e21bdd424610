#include "links/sessions/frame_loop/asio_link_frame_source.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

namespace asio = boost::asio;

// Some bytes into the buffer: their count, or why none came.
struct SocketRead {
  std::size_t count = 0;
  LinkReadStatus status = LinkReadStatus::Done;
};

rt::Awaitable<SocketRead> read_some(asio::ip::tcp::socket& socket, std::span<unsigned char> into) {
  auto [error, read] = co_await socket.async_read_some(asio::buffer(into.data(), into.size()),
                                                       asio::as_tuple(asio::use_awaitable));
  if (!error && read > 0) co_return SocketRead{read, LinkReadStatus::Done};
  if (error == asio::error::eof) co_return SocketRead{0, LinkReadStatus::EndOfStream};
  // Cancelled only by the deadline's race.
  if (error == asio::error::operation_aborted) co_return SocketRead{0, LinkReadStatus::TimedOut};
  co_return SocketRead{0, LinkReadStatus::Failed};
}

}  // namespace

AsioLinkFrameSource::AsioLinkFrameSource(boost::asio::ip::tcp::socket& socket, std::size_t buffer_size)
    : socket_(&socket), buffer_(std::max<std::size_t>(buffer_size, 1)) {}

AsioLinkFrameSource::~AsioLinkFrameSource() { OPENSSL_cleanse(buffer_.data(), buffer_.size()); }

std::size_t AsioLinkFrameSource::take_buffered(std::span<unsigned char> into) {
  const std::size_t count = std::min(into.size(), end_ - begin_);
  if (count == 0) return 0;
  std::memcpy(into.data(), buffer_.data() + begin_, count);
  OPENSSL_cleanse(buffer_.data() + begin_, count);
  begin_ += count;
  if (begin_ == end_) begin_ = end_ = 0;
  return count;
}

rt::Awaitable<LinkReadStatus> AsioLinkFrameSource::read_exact(
    std::span<unsigned char> into, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::size_t filled = take_buffered(into);
  while (filled < into.size()) {
    // The buffer is empty here: refill it from the socket.
    const std::span<unsigned char> room(buffer_.data(), buffer_.size());
    SocketRead read;
    if (!deadline) {
      read = co_await read_some(*socket_, room);
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (*deadline <= now) co_return LinkReadStatus::TimedOut;
      auto raced = co_await rt::timeout(*deadline - now, read_some(*socket_, room));
      // A read that still brought bytes as the deadline passed keeps them.
      if (!raced) co_return LinkReadStatus::TimedOut;
      read = *raced;
    }
    if (read.status != LinkReadStatus::Done) co_return read.status;
    end_ = read.count;
    filled += take_buffered(into.subspan(filled));
  }
  co_return LinkReadStatus::Done;
}

}  // namespace korvane::server_link
