// Test support for the administration listener: busy ports, an outside (non-loopback) local
// address, a blocking HTTP/1.1 and WebSocket client over TCP or TLS with read limits, and a
// self-signed certificate.
#pragma once

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "admin/listener/http/peer_address.hpp"
#include "admin/listener/https/admin_https_state.hpp"
#include "binary/reserved_port.hpp"
#include "data_roots/test_certificates.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::admin_lifecycle::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using admin_http::AdminSocketAddress;
using test_helpers::ReservedPort;

inline AdminSocketAddress socket_address(std::string_view ip, std::uint16_t port) {
  return AdminSocketAddress{*bans::parse_ip_address(ip), port};
}

// Holds a port busy (listening) on an address until destroyed.
class BusyPort {
 public:
  explicit BusyPort(std::string_view ip, std::uint16_t port = 0)
      : acceptor_(context_, tcp::endpoint(asio::ip::make_address(std::string(ip)), port)) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context context_;
  tcp::acceptor acceptor_;
};

// A local IPv4 address that is not loopback, for peers that count as outside; none on a host
// without one.
inline std::optional<std::string> outside_ipv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    asio::ip::address_v4 address(ntohl(v4->sin_addr.s_addr));
    if (!address.is_loopback()) found = address.to_string();
  }
  ::freeifaddrs(list);
  return found;
}

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::string allow;
  std::string content_length;
  bool keep_alive = false;
};

// A blocking client connection; every read gives up after a few seconds.
struct WebSocketExchange {
  std::string message;
  std::uint16_t close_code = 0;
};

template <class Stream>
class BasicHttpClient {
 public:
  Stream& stream() { return *stream_; }

  std::optional<HttpReply> request(std::string_view method, std::string target) {
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "admin");
    request.keep_alive(true);
    boost::system::error_code error;
    http::write(*stream_, request, error);
    if (error) return std::nullopt;
    http::response_parser<http::string_body> parser;
    if (method == "HEAD") parser.skip(true);
    http::read(*stream_, buffer_, parser, error);
    if (error) return std::nullopt;
    const auto& response = parser.get();
    HttpReply reply;
    reply.status = response.result_int();
    reply.body = response.body();
    reply.allow = std::string(response[http::field::allow]);
    reply.content_length = std::string(response[http::field::content_length]);
    reply.keep_alive = response.keep_alive();
    return reply;
  }

  // Writes a request without waiting for its answer.
  bool send_only(std::string_view method, std::string target) {
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "admin");
    boost::system::error_code error;
    http::write(*stream_, request, error);
    return !error;
  }

  // Writes bytes as they are and reads one reply.
  std::optional<HttpReply> raw_exchange(std::string_view bytes) {
    boost::system::error_code error;
    asio::write(*stream_, asio::buffer(bytes.data(), bytes.size()), error);
    if (error) return std::nullopt;
    http::response_parser<http::string_body> parser;
    http::read(*stream_, buffer_, parser, error);
    if (error) return std::nullopt;
    HttpReply reply;
    reply.status = parser.get().result_int();
    reply.body = parser.get().body();
    reply.keep_alive = parser.get().keep_alive();
    return reply;
  }

  // Upgrades the connection to a WebSocket at `target`, sends `text`, reads one message and then
  // the server's Close (answering it, which ends the connection): the message and the Close's
  // code, or nothing when a step failed.
  std::optional<WebSocketExchange> websocket_exchange(const std::string& target, std::string_view text) {
    beast::websocket::stream<Stream&> socket(*stream_);
    boost::system::error_code error;
    socket.handshake("admin", target, error);
    if (error) return std::nullopt;
    socket.write(asio::buffer(text.data(), text.size()), error);
    if (error) return std::nullopt;
    beast::flat_buffer in;
    socket.read(in, error);
    if (error) return std::nullopt;
    WebSocketExchange exchange{beast::buffers_to_string(in.data()), 0};
    in.clear();
    socket.read(in, error);
    if (error != beast::websocket::error::closed) return std::nullopt;
    exchange.close_code = socket.reason().code;
    return exchange;
  }

  // True when the server closed the connection without sending a byte.
  bool closed_without_bytes() {
    char byte = 0;
    boost::system::error_code error;
    const std::size_t n = lowest().read_some(asio::buffer(&byte, 1), error);
    return n == 0 && (error == asio::error::eof || error == asio::error::connection_reset);
  }

 protected:
  tcp::socket& lowest() {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      return *stream_;
    } else {
      return stream_->next_layer();
    }
  }
  static bool connect(tcp::socket& socket, const std::string& ip, std::uint16_t port) {
    boost::system::error_code error;
    socket.connect(tcp::endpoint(asio::ip::make_address(ip), port), error);
    if (error) return false;
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
  }

  asio::io_context context_;
  std::optional<Stream> stream_;
  beast::flat_buffer buffer_;
};

class HttpClient : public BasicHttpClient<tcp::socket> {
 public:
  HttpClient(const std::string& ip, std::uint16_t port) {
    stream_.emplace(context_);
    connected_ = connect(*stream_, ip, port);
  }
  bool connected() const { return connected_; }

 private:
  bool connected_ = false;
};

class TlsClient : public BasicHttpClient<asio::ssl::stream<tcp::socket>> {
 public:
  // With `tls12_suites`, the client speaks TLS 1.2 only and offers those suites, in that order.
  TlsClient(const std::string& ip, std::uint16_t port, const char* tls12_suites = nullptr)
      : tls_(asio::ssl::context::tls_client) {
    tls_.set_verify_mode(asio::ssl::verify_none);
    if (tls12_suites != nullptr) {
      SSL_CTX_set_max_proto_version(tls_.native_handle(), TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(tls_.native_handle(), tls12_suites);
    }
    stream_.emplace(context_, tls_);
    if (!connect(stream_->next_layer(), ip, port)) return;
    boost::system::error_code error;
    stream_->handshake(asio::ssl::stream_base::client, error);
    shaken_ = !error;
  }
  bool handshake_done() const { return shaken_; }
  std::string cipher() { return shaken_ ? SSL_get_cipher_name(stream_->native_handle()) : std::string(); }

 private:
  asio::ssl::context tls_;
  bool shaken_ = false;
};

// An installed certificate set with one host per end of validity (Unix seconds), each checked a
// day before the earliest of them so that ended ones can be installed too.
inline std::shared_ptr<const admin_https::InstalledCertificateSet> installed_set(std::vector<std::int64_t> not_afters) {
  test_helpers::TestCertificateAuthority ca;
  std::int64_t checked_at = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t end : not_afters) checked_at = std::min(checked_at, end - 86400);
  std::vector<admin_https::HostCertificate> certificates;
  for (std::size_t i = 0; i < not_afters.size(); ++i) {
    const std::string host = "host" + std::to_string(i) + ".test.example";
    const auto pair = ca.issue("DNS:" + host, checked_at - 60, not_afters[i]);
    auto prepared = admin_https::build_certified_key(pair.chain_pem, pair.key_pem, host, checked_at);
    if (!prepared) return nullptr;
    certificates.push_back({host, std::move(*prepared)});
  }
  return admin_https::build_certificate_set(certificates, "host0.test.example");
}

}  // namespace korvane::admin_lifecycle::test
