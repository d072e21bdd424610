#pragma once
// The certificate service's three requests to the Dynvale service (the host list, a certificate
// application, a certificate fetch) and the reading of their replies. Every reply becomes either
// a usable answer or a service failure kind by the certificate requests' own status mapping:
// 401 BadCredentials, 403 Suspended, 400/404/409/422 Rejected, 429 RateLimited, 503 Unavailable,
// anything else (and no reply) Unreachable. Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "admin/listener/https/admin_https_document.hpp"
#include "admin/listener/https/certificate_summary.hpp"
#include "network/dynvale_link/client/service_reply.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "secret.hpp"

namespace korvane::admin_https {

// Method, URL and the two headers (User-Agent, Basic authorization); no body, IPv4 only.
dynvale_client::ServiceRequest build_certificate_request(dynvale_client::RequestMethod method, std::string url,
                                                         std::string_view email, std::string_view password);
// POST <base>/api/v1/hosts/<host, percent-encoded>/certificate
dynvale_client::ServiceRequest build_apply_request(std::string_view api_base, std::string_view host,
                                                   std::string_view email, std::string_view password);
// GET <base>/api/v1/hosts/<host, percent-encoded>/certificate
dynvale_client::ServiceRequest build_fetch_request(std::string_view api_base, std::string_view host,
                                                   std::string_view email, std::string_view password);

struct ApplyAnswer {
  RemoteStatus status = RemoteStatus::pending;  // pending, issued or failed
  std::uint16_t http_status = 0;
  friend bool operator==(const ApplyAnswer&, const ApplyAnswer&) = default;
};

// A 2xx body {"status": "pending" | "issued" | "failed"}; anything else there is Unreachable.
[[nodiscard]] std::expected<ApplyAnswer, ServiceFailure> parse_apply_reply(
    const std::optional<dynvale_client::ServiceReply>& reply);

// One entry per host of the link, in its order; the whole list fails on a failure status or a
// 2xx body that is not an object with a `hosts` array.
using HostListEntry = std::expected<HostCertificateState, ServiceFailure>;
[[nodiscard]] std::expected<std::vector<HostListEntry>, ServiceFailure> parse_host_list_reply(
    const std::optional<dynvale_client::ServiceReply>& reply, const std::vector<std::string>& hosts);

struct FetchIssued {
  std::string chain_pem;
  protocol::SecretBytes key_pem;
};
struct FetchFailed {
  std::optional<std::string> error;
  friend bool operator==(const FetchFailed&, const FetchFailed&) = default;
};
struct FetchPending {
  friend bool operator==(const FetchPending&, const FetchPending&) = default;
};
struct FetchNotRequested {
  friend bool operator==(const FetchNotRequested&, const FetchNotRequested&) = default;
};
using FetchAnswer = std::variant<FetchIssued, FetchFailed, FetchPending, FetchNotRequested>;

// 2xx: by `status` (issued needs `certificate` and `private_key`); 404 with {"error":
// "not_requested"}: NotRequested, any other 404 Rejected; other statuses by the common mapping.
[[nodiscard]] std::expected<FetchAnswer, ServiceFailure> parse_certificate_reply(
    const std::optional<dynvale_client::ServiceReply>& reply);

// The service's failure text: characters below U+0020 and from U+007F to U+009F dropped, at most
// 200 kept; none when absent or nothing is left.
[[nodiscard]] std::optional<std::string> service_error_text(const std::optional<std::string>& error);

// dynvale_rate_limited, dynvale_bad_credentials, suspended, dynvale_rejected,
// dynvale_unavailable, dynvale_unreachable.
AdminHttpsResult failure_result(ServiceFailureKind kind);

}  // namespace korvane::admin_https
