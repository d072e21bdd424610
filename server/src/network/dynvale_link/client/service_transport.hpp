#pragma once
// The Dynvale transport: the one place where a request record becomes an HTTPS exchange (over
// the server's outgoing client) and the answer a ServiceReply, or none when the exchange did not
// complete or its body could not be read (each written once as a diagnostic line). Blocking, up
// to 10 seconds: callers run it on the blocking pool. No state between requests.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "network/dynvale_link/client/service_reply.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "network/outgoing_http/outgoing_http.hpp"

namespace korvane::dynvale_client {

inline constexpr std::size_t kReplyBodyLimit = 16384;

// What the link and its operations send through: the real transport, or a fake in tests.
class DynvaleTransport {
 public:
  virtual ~DynvaleTransport() = default;
  [[nodiscard]] virtual std::optional<ServiceReply> send(const ServiceRequest& request) = 0;
};

// The Retry-After rule: delta seconds (one leading "+" allowed) or an IMF-fixdate in GMT,
// turned into the seconds from `now` (0 for a date past); none for anything else.
[[nodiscard]] std::optional<std::uint64_t> parse_retry_after(std::string_view raw, std::int64_t now);

// One exchange through `sender`: no redirects, the record's family, 10 seconds in all, 16384
// body bytes. "KORVANE_DYNVALE_UNREACHABLE error=" or "KORVANE_DYNVALE_UNREADABLE status="
// lines go to `diagnostics`.
[[nodiscard]] std::optional<ServiceReply> send_service_request(outgoing_http::HttpSender& sender,
                                                               const ServiceRequest& request,
                                                               std::ostream& diagnostics);

// The real transport: a fresh libcurl client per request, diagnostics to standard error.
class HttpsDynvaleTransport final : public DynvaleTransport {
 public:
  HttpsDynvaleTransport();
  // Over another sender and diagnostic stream (tests).
  HttpsDynvaleTransport(std::shared_ptr<outgoing_http::HttpSender> sender, std::ostream& diagnostics);
  std::optional<ServiceReply> send(const ServiceRequest& request) override;

 private:
  std::shared_ptr<outgoing_http::HttpSender> sender_;
  std::ostream* diagnostics_;
};

}  // namespace korvane::dynvale_client
