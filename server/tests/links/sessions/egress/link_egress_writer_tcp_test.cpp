#include "links/sessions/egress/asio_link_egress_stream.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"
#include "writer_harness.hpp"

namespace korvane::server_link {
namespace {

using testing::Harness;
using testing::split_frames;

// A loopback connection whose accepted end the writer writes to; the client end is the test's.
struct LoopbackLink {
  explicit LoopbackLink(rt::Runtime& threads) : acceptor(threads.context()), server(threads.context()) {
    acceptor.open(boost::asio::ip::tcp::v4());
    acceptor.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    client = test_helpers::connect_loopback(acceptor.local_endpoint().port());
    const int small = 16 * 1024;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    server = acceptor.accept();
    ::setsockopt(server.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  ~LoopbackLink() {
    if (client >= 0) ::close(client);
  }
  // Exactly `count` bytes, or what came before ten seconds without any.
  std::string read_bytes(std::size_t count) const {
    std::string got;
    char buffer[65536];
    while (got.size() < count) {
      pollfd ready{client, POLLIN, 0};
      if (::poll(&ready, 1, 10000) <= 0) break;
      const auto n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::socket server;
  int client = -1;
};

TEST(LinkEgressWriterOverTcp, APeerThatReadsGetsEveryFrameInOrderAndOneThatDoesNotEndsTheLink) {
  // The writer runs on the runtime whose threads complete its socket's writes: a write's
  // completion wakes the writer, and a runtime of its own could be gone before that wake-up ends.
  rt::Runtime threads;
  const std::string payload(60000, 'p');
  constexpr int kFrames = 64;
  {
    LoopbackLink link{threads};
    Harness h{false, false, kLinkWriteWaitLimit, std::make_unique<AsioLinkEgressStream>(link.server)};
    for (int i = 0; i < kFrames; ++i) h.frame(static_cast<std::uint16_t>(200 + i), payload);
    h.queue.reset();
    h.session.outbound.reset();
    std::string received;
    std::thread reader([&] { received = link.read_bytes(kFrames * (payload.size() + 4)); });
    EXPECT_EQ(rt::block_on(threads, run_link_egress_writer(*h.writer)), LinkEgressEnd::Ended);
    reader.join();
    const auto frames = split_frames(received, false);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(frames[static_cast<std::size_t>(i)].type, 200 + i);
    EXPECT_EQ(h.sent->load(), received.size());
  }
  {
    LoopbackLink link{threads};
    Harness h{false, false, std::chrono::milliseconds(200), std::make_unique<AsioLinkEgressStream>(link.server)};
    for (int i = 0; i < kFrames; ++i) h.frame(205, payload);
    EXPECT_EQ(rt::block_on(threads, run_link_egress_writer(*h.writer)), LinkEgressEnd::Backpressure);
    EXPECT_EQ(h.session.egress->blocked.load(), 1);
  }
}

}  // namespace
}  // namespace korvane::server_link
