// The administration server to peers at an outside (non-loopback) address of this host: what its
// exposure and HTTPS state serve them, and WebSockets over plain HTTP and TLS.

#include "admin_server_fixture.hpp"

namespace korvane::admin_lifecycle::admin_server_test {
namespace {

// Connections from an outside (non-loopback) address of this host.
class AdminServerOutsideTest : public AdminServerTest {
 protected:
  void SetUp() override {
    outside_ = test::outside_ipv4();
    if (!outside_) GTEST_SKIP() << "no non-loopback IPv4 address on this host";
  }
  admin_https::AdminHttpsSnapshot https_state(bool unreadable, bool enabled, std::int64_t expiry_from_now) const {
    return admin_https::AdminHttpsSnapshot{unreadable, enabled, test::installed_set({unix_now_or_zero() + expiry_from_now})};
  }

  std::optional<std::string> outside_;
};

TEST_F(AdminServerOutsideTest, ExternalExposureServesOutsidePeersByTheHttpsState) {
  auto server = start(socket_address("0.0.0.0", 0), AdminAccessExposure::External);
  const std::uint16_t port = port_of(server);
  enum class Expect { Tls, Plain, Closed };
  struct Case {
    std::string name;
    admin_https::AdminHttpsSnapshot https;
    Expect expect;
  };
  const std::vector<Case> cases{
      {"valid certificate", https_state(false, true, 3600), Expect::Tls},
      {"https off", https_state(false, false, 3600), Expect::Plain},
      {"state unreadable", https_state(true, true, 3600), Expect::Closed},
      {"certificate expired", https_state(false, true, -1), Expect::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.https->replace(c.https);
    if (c.expect == Expect::Tls) {
      test::TlsClient client(*outside_, port);
      ASSERT_TRUE(client.handshake_done());
      const auto echo = client.request("GET", "/echo");
      ASSERT_TRUE(echo);
      EXPECT_EQ(echo->body.substr(echo->body.rfind(' ')), " tls");
      EXPECT_TRUE(echo->body.starts_with(*outside_ + ":"));
    } else if (c.expect == Expect::Plain) {
      HttpClient client(*outside_, port);
      const auto echo = client.request("GET", "/echo");
      ASSERT_TRUE(echo);
      EXPECT_TRUE(echo->body.ends_with(" plain"));
    } else {
      HttpClient client(*outside_, port);
      ASSERT_TRUE(client.connected());
      EXPECT_TRUE(client.closed_without_bytes());
    }
    // A loopback peer is served in plain HTTP whatever the state.
    const auto local = HttpClient("127.0.0.1", port).request("GET", "/echo");
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->body.ends_with(" plain"));
  }
  EXPECT_TRUE(stop(server).has_value());
}

// The same WebSocket code serves both transports: a message each way, then the server's Close,
// whose closing handshake ends the TLS session and the TCP connection under it.
TEST_F(AdminServerOutsideTest, AWebSocketRunsOverPlainHttpAndOverTls) {
  auto server = start(socket_address("0.0.0.0", 0), AdminAccessExposure::External);
  server.https->replace(https_state(false, true, 3600));
  const std::uint16_t port = port_of(server);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    std::optional<test::WebSocketExchange> exchange;
    if (tls) {
      test::TlsClient client(*outside_, port);
      ASSERT_TRUE(client.handshake_done());
      exchange = client.websocket_exchange("/socket", "hello");
    } else {
      HttpClient client("127.0.0.1", port);
      ASSERT_TRUE(client.connected());
      exchange = client.websocket_exchange("/socket", "hello");
    }
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->message, "echo hello");
    EXPECT_EQ(exchange->close_code, 1000);
  }
  EXPECT_TRUE(stop(server).has_value());
}

// One address holds at most its share of the handshake gate: beyond it a connection is closed at
// once, and a connection that sends no ClientHello gives its slot back after the hello's limit.
TEST_F(AdminServerOutsideTest, AHandshakeBeyondTheAddressShareIsClosedAndASilentOneGivesWay) {
  auto server = start(socket_address("0.0.0.0", 0), AdminAccessExposure::External);
  server.https->replace(https_state(false, true, 3600));
  const std::uint16_t port = port_of(server);
  std::vector<std::unique_ptr<HttpClient>> silent;
  for (std::size_t i = 0; i < kHandshakesPerAddress; ++i) {
    silent.push_back(std::make_unique<HttpClient>(*outside_, port));
    ASSERT_TRUE(silent.back()->connected());
  }
  // The listener takes connections one at a time in the order they were made, and a silent one
  // keeps its slot until the hello's limit: the next one is beyond the share however late the
  // listener gets to the ones before it.
  HttpClient extra(*outside_, port);
  ASSERT_TRUE(extra.connected());
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(extra.closed_without_bytes());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  // The silent ones are dropped at the hello's limit, well before the handshake's.
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.front()->closed_without_bytes());
  EXPECT_LT(std::chrono::steady_clock::now() - waited, kTlsHandshakeLimit - 2s);
  // Every silent one is closed before the next handshake (they reach the hello's limit together,
  // but a busy machine closes them one after another), and a slot is given back just after its
  // connection closes: a handshake in that moment is beyond the share, and is tried again.
  for (auto& each : silent) EXPECT_TRUE(each->closed_without_bytes());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool handshake_done = test::TlsClient(*outside_, port).handshake_done();
  while (!handshake_done && std::chrono::steady_clock::now() < deadline) {
    handshake_done = test::TlsClient(*outside_, port).handshake_done();
  }
  EXPECT_TRUE(handshake_done);
  EXPECT_TRUE(stop(server).has_value());
}

// TLS 1.2 gives only forward-secret AEAD suites, chosen in the server's order.
TEST_F(AdminServerOutsideTest, Tls12OffersForwardSecretAeadSuitesInTheServersOrder) {
  auto server = start(socket_address("0.0.0.0", 0), AdminAccessExposure::External);
  server.https->replace(https_state(false, true, 3600));
  const std::uint16_t port = port_of(server);
  struct Case {
    const char* offered;
    const char* chosen;  // empty: the handshake fails
  };
  const Case cases[] = {
      {"AES128-SHA:AES256-GCM-SHA384:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA", ""},
      {"ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
       "ECDHE-RSA-AES128-GCM-SHA256",
       "AES128-GCM-SHA256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    test::TlsClient client(*outside_, port, c.offered);
    EXPECT_EQ(client.handshake_done(), *c.chosen != '\0');
    if (*c.chosen != '\0') {
      EXPECT_TRUE(client.cipher().ends_with(c.chosen)) << client.cipher();
    }
  }
  EXPECT_TRUE(stop(server).has_value());
}

}  // namespace
}  // namespace korvane::admin_lifecycle::admin_server_test
