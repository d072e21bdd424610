// Closing the connection after a session, over real loopback sockets: when the peer sees the
// end of the stream for each kind of reason, with and without the server shutting down.
#include "network/client_session/connection/connection_release.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <vector>

#include "rt/runtime/runtime.hpp"

namespace korvane::open_nap_session {
namespace connection_release_test {

namespace asio = boost::asio;
using asio::ip::tcp;
using Kind = SessionExitReason::Kind;
using namespace std::chrono_literals;

TEST(ConnectionRelease, WhichReasonsLinger) {
  const std::vector<std::pair<SessionExitReason, bool>> table{
      {SessionExitReason::rejected(WrongMessageType{6}), true},
      {SessionExitReason::rejected(MalformedLogin{}), true},
      {SessionExitReason::rejected(SecondLogin{}), true},
      {SessionExitReason::rejected(Framing{}), false},
      {SessionExitReason::of(Kind::LoginTimeout), true},
      {SessionExitReason::login_rejected(RegisteredLoginRejection::AccountDisabled), true},
      {SessionExitReason::of(Kind::PeerClosed), false},
      {SessionExitReason::of(Kind::Shutdown), false},
      {SessionExitReason::of(Kind::Backpressure), false},
      {SessionExitReason::of(Kind::GhostKill), false},
      {SessionExitReason::of(Kind::EventQueueFull), false},
      {SessionExitReason::of(Kind::AuthenticationChannelClosed), false},
      {SessionExitReason::of(Kind::RegistryCleanupFailed), false},
      {SessionExitReason::of(Kind::Io), false},
  };
  for (const auto& [reason, lingers] : table) EXPECT_EQ(lingers_after(reason), lingers) << to_string(reason);
}

class ConnectionReleaseTest : public ::testing::Test {
 protected:
  // A connected pair: the server's side (released by the test) and the client's.
  void connect() {
    tcp::acceptor acceptor(runtime.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client.emplace(runtime.context());
    client->connect(acceptor.local_endpoint());
    server.emplace(acceptor.accept());
  }

  // How long until the client reads the end of the stream; none within `limit`.
  std::optional<std::chrono::milliseconds> time_to_end_of_stream(std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    pollfd descriptor{client->native_handle(), POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char byte = 0;
    if (::recv(client->native_handle(), &byte, 1, 0) != 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::optional<tcp::socket> client;
  std::optional<tcp::socket> server;
};

TEST_F(ConnectionReleaseTest, WhenThePeerSeesTheClose) {
  struct Case {
    std::string name;
    SessionExitReason reason;
    bool shutting_down;
    bool lingers;
  };
  const std::vector<Case> cases{
      {"refused login lingers", SessionExitReason::login_rejected(RegisteredLoginRejection::WrongPassword), false,
       true},
      {"login time-out lingers", SessionExitReason::of(Kind::LoginTimeout), false, true},
      {"framing closes at once", SessionExitReason::rejected(Framing{}), false, false},
      {"peer closed closes at once", SessionExitReason::of(Kind::PeerClosed), false, false},
      {"io closes at once", SessionExitReason::of(Kind::Io), false, false},
      {"no linger while shutting down", SessionExitReason::of(Kind::LoginTimeout), true, false},
  };
  constexpr auto linger = 400ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    auto [shutdown, watching] = rt::watch::channel<bool>(c.shutting_down);
    release_session_connection(std::move(*server), c.reason, std::move(watching), runtime, linger);
    const auto waited = time_to_end_of_stream(3s);
    ASSERT_TRUE(waited.has_value());
    if (c.lingers) {
      EXPECT_GE(*waited, linger - 50ms);
    } else {
      EXPECT_LT(*waited, linger / 2);
    }
  }
}

TEST_F(ConnectionReleaseTest, AShutdownEndsARunningLingerAtOnce) {
  connect();
  auto [shutdown, watching] = rt::watch::channel<bool>(false);
  release_session_connection(std::move(*server), SessionExitReason::rejected(MalformedLogin{}), std::move(watching),
                             runtime, 30s);
  EXPECT_EQ(time_to_end_of_stream(100ms), std::nullopt);  // still lingering
  shutdown.send(true);
  const auto waited = time_to_end_of_stream(3s);
  ASSERT_TRUE(waited.has_value());
  EXPECT_LT(*waited, 1s);
}

}  // namespace connection_release_test
}  // namespace korvane::open_nap_session
