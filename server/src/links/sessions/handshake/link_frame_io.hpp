#pragma once
// The frames of a link handshake on its connection: one frame read within a time limit, and
// bytes written by a deadline. Both give up rather than wait past their bound; a frame's
// header words are big-endian when the link asked for it. Socket-facing (brings in Asio): only
// the connector and admission include it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <string_view>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "bytes.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"
#include "wire_message.hpp"

namespace korvane::server_link {

using LinkSocket = boost::asio::ip::tcp::socket;

// The next frame, or none when no whole frame came within the limit, the stream ended, a read
// failed, or the payload is longer than the limit. Every byte read counts into `received`
// when given.
rt::Awaitable<std::optional<protocol::WireMessage>> read_link_frame(LinkSocket& socket,
                                                                    std::chrono::steady_clock::duration timeout,
                                                                    std::size_t payload_limit, bool big_endian,
                                                                    std::atomic<std::uint64_t>* received = nullptr);

// Why read_link_reply gave no frame: the time ran out, or the stream ended first (closed by the
// peer, a failed read, or a payload over the limit).
enum class LinkReadEnd : std::uint8_t { TimedOut, Ended };
[[nodiscard]] rt::Awaitable<std::expected<protocol::WireMessage, LinkReadEnd>> read_link_reply(
    LinkSocket& socket, std::chrono::steady_clock::duration timeout, std::size_t payload_limit, bool big_endian,
    std::atomic<std::uint64_t>* received = nullptr);

// False when the deadline passed before every byte went out, or a write failed. Every byte
// written counts into `sent` when given.
rt::Awaitable<bool> write_link_bytes(LinkSocket& socket, protocol::Bytes bytes,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::atomic<std::uint64_t>* sent = nullptr);

// The handshake step, unless the server starts stopping first: then none, and the caller ends
// as on a stop. A peer that stalls its handshake never holds a stopping server up.
template <class T>
rt::Awaitable<std::optional<T>> unless_stopping(rt::watch::Receiver<bool>& stop, rt::Awaitable<T> step) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = co_await (std::move(step) || stop.changed());
  if (raced.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

// Shuts both directions and closes; errors are ignored (the link is ending). What the
// connection still holds for the peer goes out before the end.
void close_link_socket(LinkSocket& socket);

// Closes at once with a reset, dropping what the connection still holds for the peer; errors
// are ignored. For a peer that stopped reading: after a shutdown the kernel would deliver every
// byte still held first, which to a peer that shrank its window takes seconds to minutes, and
// keeps those bytes on this machine meanwhile.
void abort_link_socket(LinkSocket& socket);

}  // namespace korvane::server_link
