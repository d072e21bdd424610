// The outbound path over a real loopback socket: the cancel of a stalled write whose peer does not
// read, and writes that the socket takes at once or only in parts.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <array>

#include "network/client_session/outbound/asio_outbound_stream.hpp"
#include "outbound_path_fixture.hpp"

namespace korvane::open_nap_session {
namespace outbound_path_test {

// A real socket whose peer never reads: the write stalls once the socket buffers are full, and
// the shutdown signal cancels it without touching the socket's other direction.
TEST(OutboundPathSocket, ShutdownDuringAStalledSocketWriteEndsAtOnce) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  tcp::acceptor acceptor(runtime.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(runtime.context());
  peer.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  auto channel = sr::create_client_egress(6400);
  auto [shutdown, shutdown_receiver] = rt::watch::channel<bool>(false);
  OutboundPath path(std::move(channel.receiver), channel.egress.stop_signal, std::move(shutdown_receiver));
  std::string text;
  for (int i = 0; i < 256; ++i) text += frame(201, std::string(65535, 'x'));  // 16 MiB
  auto task = rt::spawn(runtime, [](OutboundPath& p, tcp::socket& s, protocol::Bytes run) -> rt::Awaitable<StepResult> {
    p.stream = std::make_unique<AsioOutboundStream<tcp::socket>>(s, co_await asio::this_coro::executor);
    co_return co_await p.write_outbound_bytes(std::move(run));
  }(path, server, protocol::Bytes::from_string(std::move(text))));
  // Once bytes arrive the write is under way; it cannot finish while the peer reads nothing.
  ASSERT_TRUE(eventually([&] { return peer.available() > 0; }));
  std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(task.is_finished());
  const auto raised = std::chrono::steady_clock::now();
  shutdown.send(true);
  EXPECT_EQ(rt::block_on(runtime, task.join()).value(), SessionExitReason::of(Kind::Shutdown));
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 2s);
  // The read side is untouched: the socket still takes what the peer sends.
  asio::write(peer, asio::buffer(std::string_view("hi")));
  std::array<char, 2> got{};
  asio::read(server, asio::buffer(got));
  EXPECT_EQ(std::string_view(got.data(), 2), "hi");
}

// A real socket: a run the socket takes at once is written whole and ends the write, one bigger
// than the socket takes at once goes on asynchronously and arrives whole too, and a write to a
// peer that has gone ends with PeerClosed.
TEST(OutboundPathSocket, WritesThatFitAndThatDoNotBothArriveWhole) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  tcp::acceptor acceptor(runtime.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(runtime.context());
  peer.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  auto channel = sr::create_client_egress(6400);
  OutboundPath path(std::move(channel.receiver), channel.egress.stop_signal, std::nullopt);
  auto write = [&](std::string text) {
    auto task = rt::spawn(runtime, [](OutboundPath& p, tcp::socket& s, protocol::Bytes run) -> rt::Awaitable<StepResult> {
      if (!p.stream) p.stream = std::make_unique<AsioOutboundStream<tcp::socket>>(s, co_await asio::this_coro::executor);
      co_return co_await p.write_outbound_bytes(std::move(run));
    }(path, server, protocol::Bytes::from_string(std::move(text))));
    return task;
  };
  const std::string small = frame(403, "#lobby m1 a line");
  EXPECT_EQ(rt::block_on(runtime, write(small).join()).value(), std::nullopt);
  std::string got(small.size(), '\0');
  asio::read(peer, asio::buffer(got));
  EXPECT_EQ(got, small);

  std::string large;
  for (int i = 0; i < 64; ++i) large += frame(201, std::string(65535, static_cast<char>('a' + i % 26)));  // 4 MiB
  auto writing = write(large);
  std::string received(large.size(), '\0');
  asio::read(peer, asio::buffer(received));
  EXPECT_EQ(rt::block_on(runtime, writing.join()).value(), std::nullopt);
  EXPECT_TRUE(received == large);

  peer.close();
  // The first write after the peer's close may still be taken by the socket; a later one fails.
  StepResult ended = rt::block_on(runtime, write(small).join()).value();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!ended && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
    ended = rt::block_on(runtime, write(small).join()).value();
  }
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, SessionExitReason::of(Kind::PeerClosed));
}

// A real socket with small buffers: queued frames go out in one gather write that the socket
// takes only in part, and the rest, taken up from the middle of a frame, follows; the peer reads
// every frame whole and in order.
TEST(OutboundPathSocket, QueuedFramesInAGatherWriteArriveWholeAndInOrder) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  tcp::acceptor acceptor(runtime.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(runtime.context(), tcp::v4());
  peer.set_option(asio::socket_base::receive_buffer_size(4096));
  peer.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  server.set_option(asio::socket_base::send_buffer_size(4096));

  auto channel = sr::create_client_egress(1024 * 1024);
  OutboundPath path(std::move(channel.receiver), channel.egress.stop_signal, std::nullopt);
  std::string expected;
  for (int n = 0; n < 60; ++n) {
    const std::string one = frame(403, "#lobby m" + std::to_string(n) + " " + std::string(997, static_cast<char>('a' + n % 26)));
    expected += one;
    ASSERT_TRUE(sr::try_send_user_egress(channel.egress, sr::EgressMessage::one_frame(protocol::Bytes::copy_of(one))));
  }
  auto task = rt::spawn(runtime, [](OutboundPath& p, tcp::socket& s) -> rt::Awaitable<StepResult> {
    p.stream = std::make_unique<AsioOutboundStream<tcp::socket>>(s, co_await asio::this_coro::executor);
    co_return co_await p.flush_outbound();
  }(path, server));
  // Read with a bound, so that bytes lost or written twice fail the test rather than hang it.
  std::string received;
  std::array<char, 65536> chunk{};
  while (received.size() < expected.size()) {
    pollfd wait{peer.native_handle(), POLLIN, 0};
    if (::poll(&wait, 1, 10'000) <= 0) break;
    const ssize_t got = ::recv(peer.native_handle(), chunk.data(), chunk.size(), 0);
    if (got <= 0) break;
    received.append(chunk.data(), static_cast<std::size_t>(got));
  }
  const bool finished = eventually([&] { return task.is_finished(); });
  EXPECT_TRUE(finished);
  EXPECT_EQ(peer.available(), 0u);
  if (!finished) peer.close();  // the writer still waits for a peer that has read all it should
  const auto ended = rt::block_on(runtime, task.join()).value();
  if (finished) {
    EXPECT_EQ(ended, std::nullopt);
  }
  EXPECT_TRUE(received == expected);
}

}  // namespace outbound_path_test
}  // namespace korvane::open_nap_session
