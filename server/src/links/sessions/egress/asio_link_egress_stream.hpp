#pragma once
// The link writer's stream over the write half of a TCP socket: writes that never wait go
// straight to the socket with MSG_DONTWAIT, and the waiting write is one async_write_some with
// its own cancellation slot, so that the frame loop's read on the same socket is left alone.
// Socket-facing code only (this header brings in Asio).

#include <memory>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "links/sessions/egress/link_egress_stream.hpp"

namespace korvane::server_link {

class AsioLinkEgressStream final : public LinkEgressStream {
 public:
  // The socket must outlive the stream and every write it started.
  explicit AsioLinkEgressStream(boost::asio::ip::tcp::socket& socket);

  AtOnce write_at_once(std::string_view bytes) override;
  void start_write_some(protocol::Bytes bytes, std::size_t offset,
                        std::function<void(std::size_t, std::error_code)> done) override;
  void cancel_write() override;

 private:
  boost::asio::ip::tcp::socket* socket_;
  std::shared_ptr<boost::asio::cancellation_signal> cancel_;
};

}  // namespace korvane::server_link
