// The administration server over real sockets: serving the router over plain HTTP and TLS, the
// refusals, the stop order and the rebinding supervisor.

#include <charconv>

#include "admin_server_fixture.hpp"

namespace korvane::admin_lifecycle::admin_server_test {
namespace {

TEST_F(AdminServerTest, ServesTheRouterOverPlainHttp) {
  auto server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback);
  const std::uint16_t port = port_of(server);
  HttpClient client("127.0.0.1", port);
  ASSERT_TRUE(client.connected());

  const auto not_ready = client.request("GET", "/api/v1/ready");
  ASSERT_TRUE(not_ready);
  EXPECT_EQ(not_ready->status, 503u);
  EXPECT_EQ(not_ready->body, R"({"ready":false})");
  ready_->store(true);
  // The same connection: keep-alive.
  const auto now_ready = client.request("GET", "/api/v1/ready");
  ASSERT_TRUE(now_ready);
  EXPECT_EQ(now_ready->status, 200u);
  EXPECT_EQ(now_ready->body, R"({"ready":true})");
  EXPECT_TRUE(now_ready->keep_alive);

  const auto head = client.request("HEAD", "/api/v1/ready");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->content_length, std::to_string(now_ready->body.size()));

  const auto wrong_method = client.request("DELETE", "/api/v1/ready");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405u);
  EXPECT_EQ(wrong_method->allow, "GET, HEAD");
  EXPECT_EQ(wrong_method->body, "");

  const auto unknown = client.request("GET", "/api/v1/admin/nothing-here");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404u);
  EXPECT_EQ(unknown->body, R"({"error":"not_found"})");

  const auto echo = client.request("GET", "/echo");
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->body.starts_with("127.0.0.1:"));
  EXPECT_TRUE(echo->body.ends_with(" plain"));

  // A body over the limit is refused before it is read, and the connection closes.
  HttpClient oversized("127.0.0.1", port);
  const auto refused = oversized.raw_exchange("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 2097153\r\n\r\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413u);
  EXPECT_FALSE(refused->keep_alive);
  EXPECT_TRUE(oversized.closed_without_bytes());

  // A streamed body arrives whole, and the connection stays usable after it.
  const auto streamed = client.request("GET", "/stream");
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->body, "data: a\ndata: b\n");
  EXPECT_EQ(streamed->content_length, "");
  ASSERT_TRUE(client.request("GET", "/api/v1/ready"));

  EXPECT_TRUE(stop(server).has_value());
  EXPECT_FALSE(HttpClient("127.0.0.1", port).connected());
  EXPECT_TRUE(lines_.get().empty());
}

TEST_F(AdminServerTest, SlowSurplusAndOversizedClientsAreCutOff) {
  AdminConnectionTimes times;
  times.header = 300ms;
  times.idle = 600ms;
  times.body = 300ms;
  auto server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback, times);
  auto port = port_of(server);

  // A declared sign-in body over 4,096 bytes is refused before a byte of it is sent.
  HttpClient oversized("127.0.0.1", port);
  const auto refused = oversized.raw_exchange(
      "POST /api/v1/auth/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 4097\r\n\r\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413u);
  EXPECT_EQ(refused->body, "length limit exceeded");
  // Elsewhere the same length is read as usual.
  HttpClient elsewhere("127.0.0.1", port);
  const auto read = elsewhere.raw_exchange("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 4097\r\n\r\n" +
                                           std::string(4097, 'x'));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 405u);

  struct Slow {
    const char* sent;
    const char* what;
  };
  const Slow cases[] = {
      {"GET /echo HTTP/1.1\r\nHost: a\r\n", "half a header"},
      {"PUT /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc", "half a body"},
  };
  for (const auto& c : cases) {
    HttpClient slow("127.0.0.1", port);
    ASSERT_TRUE(slow.connected());
    boost::asio::write(slow.stream(), boost::asio::buffer(std::string_view(c.sent)));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(slow.closed_without_bytes()) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << c.what;
  }
  // A kept-alive connection that stays idle is closed; a streamed reply is not idle.
  HttpClient idle("127.0.0.1", port);
  ASSERT_TRUE(idle.request("GET", "/echo"));
  EXPECT_TRUE(idle.closed_without_bytes());
  HttpClient live("127.0.0.1", port);
  ASSERT_TRUE(live.send_only("GET", "/endless"));
  std::string received;
  char buffer[512];
  boost::system::error_code error;
  while (received.find("data: first") == std::string::npos && !error) {
    received.append(buffer, live.stream().read_some(boost::asio::buffer(buffer), error));
  }
  ASSERT_FALSE(error) << error.message();
  std::this_thread::sleep_for(1200ms);  // past every limit
  live.stream().non_blocking(true);
  (void)live.stream().read_some(boost::asio::buffer(buffer), error);
  EXPECT_EQ(error, boost::asio::error::would_block) << error.message();

  EXPECT_TRUE(stop(server).has_value());

  // Past 256 connections at once the next is closed at accept without a reply.
  server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback);
  port = port_of(server);
  std::vector<std::unique_ptr<HttpClient>> held;
  for (std::size_t i = 0; i < kConnectionsPerListener; ++i) {
    held.push_back(std::make_unique<HttpClient>("127.0.0.1", port));
    ASSERT_TRUE(held.back()->request("GET", "/echo")) << i;
  }
  HttpClient surplus("127.0.0.1", port);
  ASSERT_TRUE(surplus.connected());
  EXPECT_TRUE(surplus.closed_without_bytes());
  held.clear();
  EXPECT_TRUE(stop(server).has_value());
}

// The upload route's body is read by its handler, past the limit of every other route; a body
// left unread closes the connection after the reply, and each piece keeps the body's time limit.
TEST_F(AdminServerTest, TheStreamedRouteReadsItsBodyInTheHandler) {
  AdminConnectionTimes times;
  times.body = 300ms;
  auto server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback, times);
  const auto port = port_of(server);
  const std::string path(admin_http::kStreamedBodyPath);
  const std::string large(3 * 1024 * 1024 + 17, 'x');
  const std::string unread(32 * 1024 * 1024, 'u');
  std::string chunked;
  for (std::size_t at = 0; at < large.size(); at += 100'000) {
    const std::string piece = large.substr(at, 100'000);
    char size[16];
    const auto written = std::to_chars(size, size + sizeof size, piece.size(), 16);
    chunked += std::string(size, written.ptr) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  struct Case {
    std::string what;
    std::string sent;
    unsigned status;
    std::string body;
    bool keep_alive;
  };
  const std::vector<Case> cases = {
      {"over the limit, with its length", "PUT " + path + " HTTP/1.1\r\nHost: a\r\nContent-Length: " +
           std::to_string(large.size()) + "\r\n\r\n" + large, 200, std::to_string(large.size()), true},
      {"chunked", "PUT " + path + " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, 200,
       std::to_string(large.size()), true},
      {"empty", "PUT " + path + "?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 200, "0", true},
      {"left unread", "PUT " + path + "?unread HTTP/1.1\r\nHost: a\r\nContent-Length: 50000000\r\n\r\n", 401, "",
       false},
      // The reply must reach a peer still busy sending (more than the sockets' buffers hold):
      // the connection is not reset under it.
      {"left unread while it is sent", "PUT " + path + "?unread HTTP/1.1\r\nHost: a\r\nContent-Length: " +
           std::to_string(unread.size()) + "\r\n\r\n" + unread, 401, "", false},
  };
  for (const auto& c : cases) {
    HttpClient client("127.0.0.1", port);
    const auto reply = client.raw_exchange(c.sent);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->body, c.body) << c.what;
    EXPECT_EQ(reply->keep_alive, c.keep_alive) << c.what;
    if (c.keep_alive) {
      EXPECT_TRUE(client.request("GET", "/echo")) << c.what;
    } else {
      EXPECT_TRUE(client.closed_without_bytes()) << c.what;
    }
  }
  // Elsewhere the same length is refused before it is read.
  HttpClient elsewhere("127.0.0.1", port);
  const auto refused = elsewhere.raw_exchange("PUT /echo HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                                              std::to_string(large.size()) + "\r\n\r\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413u);
  // A peer that stops sending part way is cut off within the body's limit.
  HttpClient slow("127.0.0.1", port);
  ASSERT_TRUE(slow.connected());
  boost::asio::write(slow.stream(),
                     boost::asio::buffer("PUT " + path + " HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.closed_without_bytes());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE(stop(server).has_value());
}

TEST_F(AdminServerTest, StopFinishesTheRequestInProgressAndClosesIdleConnections) {
  auto server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback);
  HttpClient idle("127.0.0.1", port_of(server));
  HttpClient busy("127.0.0.1", port_of(server));
  ASSERT_TRUE(idle.request("GET", "/api/v1/ready"));
  auto slow = std::async(std::launch::async, [&] { return busy.request("GET", "/slow"); });
  ASSERT_TRUE(eventually([&] { return handlers_begun_->load() == 1; }));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop(server).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1500ms);
  const auto reply = slow.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "slow");
  EXPECT_FALSE(reply->keep_alive);
  EXPECT_TRUE(idle.closed_without_bytes());
}

TEST_F(AdminServerTest, StopAbortsAnInstanceThatOutlivesTheGrace) {
  auto server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback);
  HttpClient client("127.0.0.1", port_of(server));
  ASSERT_TRUE(client.send_only("GET", "/hang"));
  ASSERT_TRUE(eventually([&] { return handlers_begun_->load() == 1; }));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop(server).has_value());
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
}

TEST_F(AdminServerTest, TheStopEndsALiveStreamWithItsLastChunk) {
  auto server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback);
  HttpClient client("127.0.0.1", port_of(server));
  ASSERT_TRUE(client.send_only("GET", "/endless"));
  std::string received;
  char buffer[512];
  boost::system::error_code error;
  while (received.find("data: first") == std::string::npos && !error) {
    received.append(buffer, client.stream().read_some(boost::asio::buffer(buffer), error));
  }
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(stop(server).has_value());
  // Ended by the connection itself, not cut by the instance's abort: the body is terminated.
  while (!error) received.append(buffer, client.stream().read_some(boost::asio::buffer(buffer), error));
  EXPECT_TRUE(received.ends_with("0\r\n\r\n")) << received;
}

TEST_F(AdminServerTest, AStopChannelWithoutSenderStopsTheServer) {
  auto server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback);
  { auto dropped = std::move(server.stop); }
  EXPECT_TRUE(join(server).has_value());
}

TEST_F(AdminServerTest, AcceptFailuresAreLoggedOncePerSecondAndStopStillWorks) {
  // A socket that never listens: every accept fails with EINVAL, which is not a
  // connection-level error.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  auto server = start(BoundAdminListener(fd, socket_address("127.0.0.1", 0)), AdminAccessExposure::Loopback);
  // The second line comes after the pause that follows the first failure, not before it.
  ASSERT_TRUE(eventually([&] { return lines_.get().size() >= 2; }, 10s));
  const auto written = lines_.get();
  const auto written_at = lines_.written_at();
  EXPECT_EQ(written[0], "KORVANE_ADMIN_ACCEPT_DEGRADED error=Invalid argument (os error 22)");
  EXPECT_EQ(written[1], written[0]);
  EXPECT_GE(written_at[1] - written_at[0], kAcceptErrorPause);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop(server).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 500ms);
}

TEST_F(AdminServerTest, AbortingTheSupervisorTakesTheInstanceWithIt) {
  auto server = start(socket_address("127.0.0.1", 0), AdminAccessExposure::Loopback);
  const std::uint16_t port = port_of(server);
  ASSERT_TRUE(HttpClient("127.0.0.1", port).request("GET", "/api/v1/ready"));
  server.task.abort();
  const auto joined = rt::block_on(runtime_, server.task.join());
  ASSERT_FALSE(joined.has_value());
  EXPECT_TRUE(joined.error().is_cancelled());
  EXPECT_TRUE(eventually([&] { return !HttpClient("127.0.0.1", port).connected(); }));
}

TEST_F(AdminServerTest, RebindMovesTheListenerOrFallsBack) {
  struct Case {
    std::string name;
    std::string start_ip;
    std::string requested_ip;
    bool requested_busy;
    std::size_t lines;
    std::string serving_ip;  // where the server answers afterwards
    bool same_port;          // afterwards still on the start port
  };
  const std::vector<Case> cases{
      {"free loopback address", "127.0.0.1", "127.0.0.1", false, 0, "127.0.0.1", false},
      {"busy outside address returns to the current one", "127.0.0.1", "0.0.0.0", true, 2, "127.0.0.1", true},
      {"busy loopback address from outside goes to recovery", "0.0.0.0", "127.0.0.1", true, 2, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    auto server = start(socket_address(c.start_ip, 0), AdminAccessExposure::Lan);
    const std::uint16_t start_port = port_of(server);
    std::optional<test::BusyPort> busy;
    if (c.requested_busy) busy.emplace(c.requested_ip);
    std::optional<test::ReservedPort> held;
    if (!c.requested_busy) held.emplace(c.requested_ip);
    const std::uint16_t requested_port = busy ? busy->port() : held->port();
    const AdminSocketAddress requested = socket_address(c.requested_ip, requested_port);
    ASSERT_TRUE(server.access->publish_bind_address(requested));
    ASSERT_TRUE(eventually([&] {
      return lines_.get().size() == c.lines && (c.lines > 0 || server.access->read().bind_address == requested);
    }));
    const AdminSocketAddress now = server.access->read().bind_address;
    EXPECT_EQ(admin_http::to_text(now).starts_with(c.serving_ip + ":"), true) << admin_http::to_text(now);
    EXPECT_EQ(now.port == start_port, c.same_port);
    ASSERT_TRUE(eventually([&] { return HttpClient(c.serving_ip, now.port).request("GET", "/api/v1/ready").has_value(); }));
    if (!c.same_port) {
      EXPECT_FALSE(HttpClient("127.0.0.1", start_port).connected());
    }
    const auto written = lines_.get();
    if (c.lines == 2) {
      EXPECT_TRUE(written[0].starts_with("KORVANE_ADMIN_REBIND_DEGRADED address=" + admin_http::to_text(requested) +
                                         " error="))
          << written[0];
      EXPECT_EQ(written[1], "KORVANE_ADMIN_REBIND_DEGRADED opened=" + admin_http::to_text(now));
    }
    EXPECT_TRUE(stop(server).has_value());
  }
}

}  // namespace
}  // namespace korvane::admin_lifecycle::admin_server_test
