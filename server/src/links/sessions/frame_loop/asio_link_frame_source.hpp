#pragma once
// The frame loop's source over the read half of a TCP socket. It reads ahead into a buffer of its
// own, so that a run of small frames (an initial state is thousands of them) costs one socket
// read, and one deadline timer, per buffer rather than two per frame. The frame loop is the
// socket's only reader once it starts, so nothing else misses the bytes read ahead. Bytes handed
// out are wiped from the buffer, as is the whole buffer when the source ends: frames may carry
// credentials. Socket-facing code only (this header brings in Asio).

#include <cstddef>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "links/sessions/frame_loop/link_frame_source.hpp"

namespace korvane::server_link {

class AsioLinkFrameSource final : public LinkFrameSource {
 public:
  // The socket must outlive the source and every read it started.
  explicit AsioLinkFrameSource(boost::asio::ip::tcp::socket& socket, std::size_t buffer_size = 64 * 1024);
  ~AsioLinkFrameSource() override;
  AsioLinkFrameSource(const AsioLinkFrameSource&) = delete;
  AsioLinkFrameSource& operator=(const AsioLinkFrameSource&) = delete;

  rt::Awaitable<LinkReadStatus> read_exact(std::span<unsigned char> into,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) override;

 private:
  // Hands out what the buffer holds, up to the rest of `into`; wipes what it handed out.
  std::size_t take_buffered(std::span<unsigned char> into);

  boost::asio::ip::tcp::socket* socket_;
  std::vector<unsigned char> buffer_;
  std::size_t begin_ = 0;  // the first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
};

}  // namespace korvane::server_link
