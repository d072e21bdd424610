#include "links/sessions/egress/asio_link_egress_stream.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>

namespace korvane::server_link {

AsioLinkEgressStream::AsioLinkEgressStream(boost::asio::ip::tcp::socket& socket)
    : socket_(&socket), cancel_(std::make_shared<boost::asio::cancellation_signal>()) {}

LinkEgressStream::AtOnce AsioLinkEgressStream::write_at_once(std::string_view bytes) {
  AtOnce result;
  while (result.taken < bytes.size()) {
    const auto sent = ::send(socket_->native_handle(), bytes.data() + result.taken, bytes.size() - result.taken,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      result.taken += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      result.would_block = true;
      break;
    }
    if (sent == 0) break;
    result.error = std::error_code(errno, std::system_category());
    break;
  }
  return result;
}

void AsioLinkEgressStream::start_write_some(protocol::Bytes bytes, std::size_t offset,
                                            std::function<void(std::size_t, std::error_code)> done) {
  const auto buffer = boost::asio::buffer(bytes.data() + offset, bytes.size() - offset);
  socket_->async_write_some(
      buffer, boost::asio::bind_cancellation_slot(
                  cancel_->slot(), [held = std::move(bytes), cancel = cancel_, done = std::move(done)](
                                       const boost::system::error_code& error, std::size_t taken) {
                    done(taken, error ? static_cast<std::error_code>(error) : std::error_code());
                  }));
}

void AsioLinkEgressStream::cancel_write() { cancel_->emit(boost::asio::cancellation_type::all); }

}  // namespace korvane::server_link
