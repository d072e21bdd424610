#pragma once
// A listening loopback socket for the connection and session tests: the test's client connects
// and writes with plain socket calls, the code under test is handed the accepted socket on the
// runtime, and the test then reads what its client was sent.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>

#include "clients/loopback_client.hpp"
#include "rt/awaitable.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::open_nap_session::loopback_testing {

using test_helpers::le_frame;

class LoopbackSocketTest : public ::testing::Test {
 protected:
  LoopbackSocketTest() {
    acceptor.open(boost::asio::ip::tcp::v4());
    acceptor.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
  }

  // A client connected to the listening socket (not yet accepted).
  int connect_client() {
    const int client = test_helpers::connect_loopback(acceptor.local_endpoint().port());
    EXPECT_GE(client, 0);
    return client;
  }

  // A connected client that has sent the bytes, its sending side then closed when asked.
  int connect_and_send(const std::string& bytes, bool close_after) {
    const int client = connect_client();
    EXPECT_EQ(::write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (close_after) ::shutdown(client, SHUT_WR);
    return client;
  }

  // The next connection, accepted on the runtime.
  rt::Awaitable<boost::asio::ip::tcp::socket> accept_next() {
    auto [error, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    EXPECT_FALSE(error);
    co_return std::move(socket);
  }

  // What the client received until the peer closed or went quiet for `quiet`; the client is
  // closed after.
  static std::string read_and_close(int client, std::chrono::milliseconds quiet) {
    std::string written = test_helpers::receive_until_quiet(client, quiet);
    ::close(client);
    return written;
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  boost::asio::ip::tcp::acceptor acceptor{runtime.context()};
};

}  // namespace korvane::open_nap_session::loopback_testing
