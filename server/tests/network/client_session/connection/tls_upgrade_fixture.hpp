#pragma once
// The TLS upgrade tests' fixture: a connection over real loopback sockets with fake session
// entries, a blocking client socket, the frames that ask for the upgrade, and a blocking OpenSSL
// client on the socket.

#include "network/client_session/connection/connection_task.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <string>
#include <thread>

#include "hex_text.hpp"
#include "network/client_tls/client_tls_handle.hpp"
#include "base/os_datetime/local_time.hpp"
#include "network/client_session/session/plain_session.hpp"
#include "network/client_session/session/tls_session.hpp"
#include "network/client_session/connection/tls_stream.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::open_nap_session::tls_upgrade_test {

namespace asio = boost::asio;
using Kind = SessionExitReason::Kind;
using namespace std::chrono_literals;

inline std::string frame(std::uint16_t type, std::string_view payload) {
  std::string bytes;
  bytes.push_back(static_cast<char>(payload.size() & 0xFF));
  bytes.push_back(static_cast<char>(payload.size() >> 8));
  bytes.push_back(static_cast<char>(type & 0xFF));
  bytes.push_back(static_cast<char>(type >> 8));
  return bytes + std::string(payload);
}

// The client side: a connected blocking socket.
struct Client {
  int fd = -1;
  void send(const std::string& bytes) const {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Exactly n bytes, or what arrived before the end or 2 s of silence.
  std::string receive(std::size_t n) const {
    std::string got;
    char buffer[256];
    pollfd ready{fd, POLLIN, 0};
    while (got.size() < n && ::poll(&ready, 1, 2000) > 0) {
      const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
      if (r <= 0) break;
      got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
  }
};

// What the fake session entries were given.
struct Seen {
  std::optional<SessionHandOver> plain;
  bool tls = false;
  std::optional<std::chrono::steady_clock::time_point> tls_deadline;
  bool tls_hello_allowed = false;
  bool tls_fingerprint_allowed = false;
  NegotiatedExtensions tls_extensions{.grant_9203 = true};
  std::string tls_frame;  // the first frame the TLS session read
};

class TlsUpgradeTest : public ::testing::Test {
 protected:
  TlsUpgradeTest() {
    acceptor.open(asio::ip::tcp::v4());
    acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    const std::int64_t now = os_datetime::unix_time_now_seconds();
    auto pair = open_nap_tls::generate_self_signed_certificate(now);
    material = *open_nap_tls::build_client_certified_key(pair->certificate_der, pair->private_key_pkcs8);
    handle = open_nap_tls::build_client_tls_handle(true, material);
    store = std::make_shared<admin_https::HttpsCertificateStore>();
    open_nap_tls::attach_certificate_store(*handle, store);
  }

  ConnectionContext context(bool with_tls_session = true) {
    ConnectionContext c;
    c.login_timeout_ms = std::make_shared<std::atomic<std::uint64_t>>(5000);
    c.max_payload = 64;
    c.buffer_limit = 68;
    c.tls = handle;
    c.session_entry = [seen = seen](SessionHandOver hand_over, const ConnectionContext&,
                                    rt::mpsc::Sender<SessionCommand>) -> rt::Awaitable<SessionExitReason> {
      seen->plain.emplace(std::move(hand_over));
      co_return SessionExitReason::of(Kind::PeerClosed);
    };
    if (with_tls_session) {
      // Reads one frame over TLS and echoes it back, so both directions run encrypted.
      c.tls_session_entry = [seen = seen](TlsSessionHandOver hand_over, const ConnectionContext&,
                                          rt::mpsc::Sender<SessionCommand>) -> rt::Awaitable<SessionExitReason> {
        seen->tls = true;
        seen->tls_deadline = hand_over.login_deadline;
        seen->tls_hello_allowed = hand_over.hello_allowed;
        seen->tls_fingerprint_allowed = hand_over.fingerprint_allowed;
        seen->tls_extensions = hand_over.extensions;
        std::string header(4, '\0');
        auto [error, n] = co_await asio::async_read(hand_over.stream, asio::buffer(header),
                                                    asio::as_tuple(asio::use_awaitable));
        if (error) co_return SessionExitReason::of(Kind::Io);
        std::string payload(static_cast<unsigned char>(header[0]), '\0');
        auto [payload_error, m] = co_await asio::async_read(hand_over.stream, asio::buffer(payload),
                                                            asio::as_tuple(asio::use_awaitable));
        (void)n;
        (void)m;
        seen->tls_frame = header + payload;
        auto [write_error, w] = co_await asio::async_write(hand_over.stream, asio::buffer(seen->tls_frame),
                                                           asio::as_tuple(asio::use_awaitable));
        (void)w;
        (void)payload_error;
        (void)write_error;
        co_return SessionExitReason::of(Kind::PeerClosed);
      };
    }
    return c;
  }

  // Runs the connection task for one accepted connection while `client` plays the peer.
  SessionExitReason drive(const ConnectionContext& c, const std::function<void(const Client&)>& client) {
    Client peer{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(acceptor.local_endpoint().port());
    EXPECT_EQ(::connect(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::thread playing([&] { client(peer); });
    auto [commands, queue] = rt::mpsc::bounded<SessionCommand>(1);
    // Command execution, when the test plays it: each queued command handed to `execution`.
    std::optional<rt::JoinHandle<void>> pump;
    if (execution) {
      pump.emplace(rt::spawn(runtime.context(), [](rt::mpsc::Receiver<SessionCommand> taken,
                                                   std::function<rt::Awaitable<void>(SessionCommand)> run)
                                                    -> rt::Awaitable<void> {
        while (auto command = co_await taken.recv()) co_await run(std::move(*command));
      }(std::move(queue), execution)));
    }
    const SessionExitReason reason = rt::block_on(runtime, [&]() -> rt::Awaitable<SessionExitReason> {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      EXPECT_FALSE(error);
      co_return co_await accept_connection(std::move(socket), c, commands);
    }());
    if (seen->plain) seen->plain->stream.close();
    playing.join();
    if (pump) pump->abort();
    ::close(peer.fd);
    return reason;
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  asio::ip::tcp::acceptor acceptor{runtime.context()};
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  open_nap_tls::ClientTlsMaterial material;
  std::shared_ptr<const open_nap_tls::ClientTlsHandle> handle;
  std::shared_ptr<admin_https::HttpsCertificateStore> store;
  std::function<rt::Awaitable<void>(SessionCommand)> execution;
};

inline const std::string kHello = frame(9200, "1 9210 9203");
inline const std::string kGranted = frame(9201, "1 9210 9203");

// 9200 granting 9210, then 9210 and its answer: what a client sends before its TLS handshake.
inline void ask_for_upgrade(const Client& peer) {
  peer.send(kHello);
  (void)peer.receive(kGranted.size());
  peer.send(frame(9210, ""));
  (void)peer.receive(4);
}

// A TLS client on the socket.
struct TlsClient {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{SSL_CTX_new(TLS_client_method()), SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
  bool connect(int fd) {
    ssl.reset(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), fd);
    return SSL_connect(ssl.get()) == 1;
  }
};

}  // namespace korvane::open_nap_session::tls_upgrade_test
