#include "network/upnp/gateway_transports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/outgoing_http/outgoing_http.hpp"
#include "network/upnp/port_mapping.hpp"
#include "utf8.hpp"

namespace korvane::upnp {
namespace {

// Toward a documentation address: the route the internet traffic takes, no packet sent.
constexpr std::string_view kRouteProbe = "192.0.2.1";

class UdpSocket {
 public:
  UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::optional<outgoing_http::OutgoingReply> gateway_request(outgoing_http::OutgoingRequest request) {
  if (!is_local_gateway_url(request.url)) return std::nullopt;
  request.scheme = outgoing_http::Scheme::Http;
  request.timeout = kGatewayHttpLimit;
  request.body_limit = kGatewayReplyLimit;
  auto reply = outgoing_http::send_outgoing_request(request);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

}  // namespace

std::vector<SsdpAnswer> UdpSsdpSearch::search(std::string_view request) {
  std::vector<SsdpAnswer> answers;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const auto route = local_ipv4_toward(kRouteProbe);
  if (!route || route->starts_with("127.") || ::inet_pton(AF_INET, route->c_str(), &local.sin_addr) != 1) {
    local.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  const UdpSocket socket;
  if (socket.fd() < 0 || ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return answers;
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(window_).count();
  timeval limit{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return answers;
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(port_);
  if (::inet_pton(AF_INET, group_.c_str(), &group.sin_addr) != 1) return answers;
  if (::sendto(socket.fd(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&group),
               sizeof group) != static_cast<ssize_t>(request.size())) {
    return answers;
  }
  const auto deadline = std::chrono::steady_clock::now() + window_;
  char buffer[kMaxSsdpAnswerBytes];
  while (std::chrono::steady_clock::now() < deadline && answers.size() < kMaxSsdpAnswers) {
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t n = ::recvfrom(socket.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) break;
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    if (!encoding::is_valid_utf8(text)) continue;
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
    answers.push_back(SsdpAnswer{std::string(text), address});
  }
  return answers;
}

std::optional<std::string> HttpGatewayTransport::fetch(std::string_view url) {
  outgoing_http::OutgoingRequest request;
  request.url = std::string(url);
  auto reply = gateway_request(std::move(request));
  if (!reply) return std::nullopt;
  return std::move(reply->body);
}

std::optional<HttpAnswer> HttpGatewayTransport::post(const SoapRequest& soap) {
  outgoing_http::OutgoingRequest request;
  request.method = "POST";
  request.url = soap.control_url;
  request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", soap.soap_action}};
  request.body = soap.body;
  auto reply = gateway_request(std::move(request));
  if (!reply) return std::nullopt;
  return HttpAnswer{reply->status, std::move(reply->body)};
}

}  // namespace korvane::upnp
