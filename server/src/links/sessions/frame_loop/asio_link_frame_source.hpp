#pragma once
// The frame loop's source over the read half of a TCP socket. Socket-facing code only (this
// header brings in Asio).

#include <boost/asio/ip/tcp.hpp>

#include "links/sessions/frame_loop/link_frame_source.hpp"

namespace korvane::server_link {

class AsioLinkFrameSource final : public LinkFrameSource {
 public:
  // The socket must outlive the source and every read it started.
  explicit AsioLinkFrameSource(boost::asio::ip::tcp::socket& socket) : socket_(&socket) {}

  rt::Awaitable<LinkReadStatus> read_exact(std::span<unsigned char> into,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) override;

 private:
  boost::asio::ip::tcp::socket* socket_;
};

}  // namespace korvane::server_link
