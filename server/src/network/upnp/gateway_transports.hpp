#pragma once
// The real transports of the UPnP procedures: the SSDP search over UDP (to the group address
// and port it is built with, the real group by default), and the description GET and SOAP POST
// over the outgoing HTTP client ("http" only, 8 seconds, 256 KiB), which refuse every URL that
// is not on the local network. Blocking: used on the blocking pool only.

#include <chrono>
#include <cstdint>
#include <string>

#include "network/upnp/transports.hpp"
#include "network/upnp/upnp_messages.hpp"

namespace korvane::upnp {

inline constexpr auto kSsdpAnswerWindow = std::chrono::milliseconds(4000);
inline constexpr std::size_t kMaxSsdpAnswers = 16;
inline constexpr std::size_t kMaxSsdpAnswerBytes = 2048;
inline constexpr auto kGatewayHttpLimit = std::chrono::milliseconds(8000);
inline constexpr std::size_t kGatewayReplyLimit = 262144;

// Sends each search as one datagram from a socket bound to the local address that routes toward
// the internet (0.0.0.0 when there is none or it is a loopback address) and hands over the UTF-8
// answers that arrive within the window, at most 16 of at most 2048 bytes, with their senders,
// each as soon as it has come; a receive waits at most the window for the next datagram.
class UdpSsdpSearch final : public SearchTransport {
 public:
  explicit UdpSsdpSearch(std::string group = std::string(kSsdpAddress), std::uint16_t port = kSsdpPort,
                         std::chrono::milliseconds window = kSsdpAnswerWindow)
      : group_(std::move(group)), port_(port), window_(window) {}
  void search_each(std::string_view request, const AnswerVisitor& visit) override;

 private:
  std::string group_;
  std::uint16_t port_;
  std::chrono::milliseconds window_;
};

class HttpGatewayTransport final : public DescriptionFetcher, public HttpPostTransport {
 public:
  // The body whatever the status; none for a refused URL or any failure.
  std::optional<std::string> fetch(std::string_view url) override;
  std::optional<HttpAnswer> post(const SoapRequest& request) override;
};

}  // namespace korvane::upnp
