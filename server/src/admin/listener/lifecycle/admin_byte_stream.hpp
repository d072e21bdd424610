#pragma once
// One administration connection's bytes as a single stream type, whether they travel over the
// plain TCP socket or the TLS stream over it. The HTTP and WebSocket code is written once for
// this type: Beast's composed reads and writes are then compiled once, not once per transport,
// and only this stream's two primitive operations (and the WebSocket teardown) know which one
// is underneath. Borrows the socket or TLS stream of one connection; included by the connection
// code only.

#include <array>
#include <cstddef>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "admin/listener/lifecycle/admin_listener.hpp"

namespace korvane::admin_lifecycle {

// At most this many buffers of a sequence are handed to one read or write; a partial read or
// write is what a stream's read_some and write_some may always answer, and the callers loop.
inline constexpr std::size_t kBuffersPerTransfer = 16;

template <class Buffer>
struct BufferRun {
  std::array<Buffer, kBuffersPerTransfer> items{};
  std::size_t count = 0;

  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }
};

template <class Buffer, class Sequence>
BufferRun<Buffer> first_buffers(const Sequence& buffers) {
  BufferRun<Buffer> run;
  for (auto at = boost::asio::buffer_sequence_begin(buffers);
       at != boost::asio::buffer_sequence_end(buffers) && run.count < kBuffersPerTransfer; ++at) {
    const Buffer buffer(*at);
    if (buffer.size() != 0) run.items[run.count++] = buffer;
  }
  return run;
}

class AdminByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using TransferHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  explicit AdminByteStream(boost::asio::ip::tcp::socket& plain) : socket_(plain), tls_(nullptr) {}
  explicit AdminByteStream(AdminTlsStream& tls) : socket_(tls.next_layer()), tls_(&tls) {}

  executor_type get_executor() { return socket_.get_executor(); }

  // True for a connection without TLS.
  bool plain() const { return tls_ == nullptr; }
  // The TCP socket underneath either way.
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  void close(boost::system::error_code& error) { socket_.close(error); }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, BufferRun<boost::asio::mutable_buffer> run) {
          start_read(run, TransferHandler(std::move(handler)));
        },
        token, first_buffers<boost::asio::mutable_buffer>(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, BufferRun<boost::asio::const_buffer> run) {
          start_write(run, TransferHandler(std::move(handler)));
        },
        token, first_buffers<boost::asio::const_buffer>(buffers));
  }

  // The WebSocket layer's end of the connection: the TLS close, then the TCP one. The handler
  // completes on `executor`, its own.
  void start_teardown(boost::beast::role_type role, const executor_type& executor, TeardownHandler handler);

 private:
  void start_read(BufferRun<boost::asio::mutable_buffer> buffers, TransferHandler handler);
  void start_write(BufferRun<boost::asio::const_buffer> buffers, TransferHandler handler);

  boost::asio::ip::tcp::socket& socket_;
  AdminTlsStream* tls_;
};

// Found by the WebSocket layer through argument-dependent lookup. The handler's own executor is
// kept apart from its erased form: the teardown posts to it and needs its full set of properties.
template <class Handler>
void async_teardown(boost::beast::role_type role, AdminByteStream& stream, Handler&& handler) {
  const AdminByteStream::executor_type executor = boost::asio::get_associated_executor(handler, stream.get_executor());
  stream.start_teardown(role, executor, AdminByteStream::TeardownHandler(std::forward<Handler>(handler)));
}

// Beast's way to close the socket under a stream on a failed WebSocket operation.
inline void beast_close_socket(AdminByteStream& stream) {
  boost::system::error_code ignored;
  stream.close(ignored);
}

}  // namespace korvane::admin_lifecycle
