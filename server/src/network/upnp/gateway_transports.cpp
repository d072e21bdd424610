#include "network/upnp/gateway_transports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>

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

struct StampedDatagram {
  std::size_t size = 0;
  std::string sender;
  std::chrono::steady_clock::time_point arrived;
};

// How long ago the kernel stamped the received message on arrival; none without a stamp.
std::optional<std::chrono::nanoseconds> stamped_age(msghdr& message) {
  for (auto* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
    // The stamp is on the wall clock.
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(wall) -
           (std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec));
  }
  return std::nullopt;
}

// One queued datagram into the buffer (cut at its size, like any receive), with its sender and
// the moment it arrived on the steady clock: now less its age, never before `previous`, the
// arrival of the datagram queued before it (a step of the wall clock cannot reorder them).
std::optional<StampedDatagram> receive_stamped(int fd, std::span<char> buffer,
                                               std::chrono::steady_clock::time_point previous) {
  sockaddr_in sender{};
  iovec data{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  const auto age = std::max(stamped_age(message).value_or(std::chrono::nanoseconds::zero()),
                            std::chrono::nanoseconds::zero());
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
  return StampedDatagram{static_cast<std::size_t>(n), address,
                         std::max(previous, now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age))};
}

}  // namespace

void UdpSsdpSearch::search_each(std::string_view request, const AnswerVisitor& visit) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const auto route = local_ipv4_toward(kRouteProbe);
  if (!route || route->starts_with("127.") || ::inet_pton(AF_INET, route->c_str(), &local.sin_addr) != 1) {
    local.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  const UdpSocket socket;
  if (socket.fd() < 0 || ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return;
  }
  // Each datagram carries the moment it arrived, so that what the visitor does between two
  // receives is not counted as waiting (without the stamps, the moment it is read counts).
  const int on = 1;
  (void)::setsockopt(socket.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(port_);
  if (::inet_pton(AF_INET, group_.c_str(), &group.sin_addr) != 1) return;
  if (::sendto(socket.fd(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&group),
               sizeof group) != static_cast<ssize_t>(request.size())) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + window_;
  auto last = deadline - window_;  // when the last datagram arrived; the sending before the first
  std::size_t handed = 0;
  char buffer[kMaxSsdpAnswerBytes];
  while (last < deadline && handed < kMaxSsdpAnswers) {
    // Each receive waits at most one window after the datagram before it.
    const auto limit = last + window_;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    pollfd readable{socket.fd(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count()))) <= 0) break;
    const auto datagram = receive_stamped(socket.fd(), buffer, last);
    // Queued while the visitor worked, but after the wait for it would have ended the search.
    if (!datagram || datagram->arrived > limit) break;
    last = datagram->arrived;
    const std::string_view text(buffer, datagram->size);
    if (!encoding::is_valid_utf8(text)) continue;
    ++handed;
    if (visit(SsdpAnswer{std::string(text), datagram->sender}) == AnswerStep::Stop) break;
  }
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
