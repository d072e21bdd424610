#include "links/sessions/handshake/link_frame_io.hpp"

#include <array>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/crypto.h>

#include "frame.hpp"
#include "links/sessions/egress/link_write_step.hpp"
#include "links/sessions/frame_loop/link_frame_source.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

namespace asio = boost::asio;

rt::Awaitable<std::optional<protocol::WireMessage>> read_frame(LinkSocket& socket, std::size_t payload_limit,
                                                               bool big_endian, std::atomic<std::uint64_t>* received) {
  std::array<unsigned char, protocol::kFrameHeaderSize> header{};
  auto [header_error, header_read] =
      co_await asio::async_read(socket, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
  add_link_bytes(received, header_read);
  if (header_error) co_return std::nullopt;
  const std::size_t length = link_header_word(header.data(), big_endian);
  const std::uint16_t type = link_header_word(header.data() + 2, big_endian);
  if (length > payload_limit) co_return std::nullopt;
  std::string payload(length, '\0');
  auto [error, read] =
      co_await asio::async_read(socket, asio::buffer(payload.data(), length), asio::as_tuple(asio::use_awaitable));
  add_link_bytes(received, read);
  if (error) {
    OPENSSL_cleanse(payload.data(), payload.size());
    co_return std::nullopt;
  }
  co_return protocol::WireMessage{type, protocol::Bytes::from_string(std::move(payload))};
}

rt::Awaitable<bool> write_all(LinkSocket& socket, protocol::Bytes bytes, std::atomic<std::uint64_t>* sent) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                                     asio::as_tuple(asio::use_awaitable));
  add_link_bytes(sent, written);
  co_return !error && written == bytes.size();
}

}  // namespace

rt::Awaitable<std::optional<protocol::WireMessage>> read_link_frame(LinkSocket& socket,
                                                                    std::chrono::steady_clock::duration timeout,
                                                                    std::size_t payload_limit, bool big_endian,
                                                                    std::atomic<std::uint64_t>* received) {
  auto read = co_await rt::timeout(timeout, read_frame(socket, payload_limit, big_endian, received));
  if (!read) co_return std::nullopt;
  co_return std::move(*read);
}

rt::Awaitable<std::expected<protocol::WireMessage, LinkReadEnd>> read_link_reply(
    LinkSocket& socket, std::chrono::steady_clock::duration timeout, std::size_t payload_limit, bool big_endian,
    std::atomic<std::uint64_t>* received) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto read = co_await rt::timeout(timeout, read_frame(socket, payload_limit, big_endian, received));
  if (read && *read) co_return std::move(**read);
  // A read cut off by the limit ends as the stream would (its cancellation gives no frame): only
  // an end before the deadline is the stream's own.
  if (!read || std::chrono::steady_clock::now() >= deadline) co_return std::unexpected(LinkReadEnd::TimedOut);
  co_return std::unexpected(LinkReadEnd::Ended);
}

rt::Awaitable<bool> write_link_bytes(LinkSocket& socket, protocol::Bytes bytes,
                                     std::chrono::steady_clock::time_point deadline, std::atomic<std::uint64_t>* sent) {
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) co_return false;
  auto written = co_await rt::timeout(deadline - now, write_all(socket, std::move(bytes), sent));
  co_return written.value_or(false);
}

void close_link_socket(LinkSocket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(LinkSocket::shutdown_both, ignored);
  socket.close(ignored);
}

void abort_link_socket(LinkSocket& socket) {
  boost::system::error_code ignored;
  // A linger of zero makes the close a reset.
  socket.set_option(LinkSocket::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace korvane::server_link
