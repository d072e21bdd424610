#pragma once
// A connected pair on loopback for the tests of what reads a link's socket: the link's socket on
// the test's runtime, and the far end, written and closed by the test.

#include <sys/socket.h>

#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "links/sessions/handshake/link_frame_io.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link::testing {

struct Connection {
  explicit Connection(rt::Runtime& threads) : socket(threads.context()) {
    boost::asio::ip::tcp::acceptor acceptor(threads.context(), {boost::asio::ip::make_address("127.0.0.1"), 0});
    far_end.connect(acceptor.local_endpoint());
    socket = acceptor.accept();
  }
  int far() { return far_end.native_handle(); }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(far(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  boost::asio::io_context far_context;
  boost::asio::ip::tcp::socket far_end{far_context};
  LinkSocket socket;
};

}  // namespace korvane::server_link::testing
