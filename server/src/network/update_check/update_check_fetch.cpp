#include "network/update_check/update_check_fetch.hpp"

#include "network/outgoing_http/outgoing_http.hpp"
#include "settings/documents/version_banner.hpp"

namespace korvane::update_check {
namespace {

constexpr std::string_view kHttpsPrefix = "https://";

void write_line(std::ostream& diagnostics, std::string line) {
  line.push_back('\n');
  diagnostics.write(line.data(), static_cast<std::streamsize>(line.size()));
  diagnostics.flush();
}

}  // namespace

std::optional<std::string> fetch_update_document(std::string_view url, std::ostream& diagnostics) {
  if (url.size() < kHttpsPrefix.size() || !url.starts_with(kHttpsPrefix)) {
    write_line(diagnostics, "KORVANE_UPDATE_CHECK_REJECTED not-https");
    return std::nullopt;
  }
  outgoing_http::OutgoingRequest request;
  request.url = std::string(url);
  request.timeout = std::chrono::milliseconds(kUpdateCheckTimeoutMillis);
  request.body_limit = kMaxUpdateReplyBytes;
  auto reply = outgoing_http::send_outgoing_request(request);
  if (!reply) {
    switch (reply.error().kind) {
      case outgoing_http::OutgoingErrorKind::BodyTooLarge:
      case outgoing_http::OutgoingErrorKind::NotText:
        return std::nullopt;
      case outgoing_http::OutgoingErrorKind::Refused:
        write_line(diagnostics, "KORVANE_UPDATE_CHECK_DEGRADED error=malformed URL");
        return std::nullopt;
      case outgoing_http::OutgoingErrorKind::Transport:
        break;
    }
    write_line(diagnostics, "KORVANE_UPDATE_CHECK_DEGRADED error=" + reply.error().detail);
    return std::nullopt;
  }
  // Redirects are not followed: a 3xx is a failed check like any other status but 2xx.
  if (reply->status < 200 || reply->status > 299) {
    write_line(diagnostics, "KORVANE_UPDATE_CHECK_DEGRADED error=HTTP status " + std::to_string(reply->status));
    return std::nullopt;
  }
  return std::move(reply->body);
}

std::optional<AvailableRelease> check_for_update(std::string_view endpoint) {
  return request_update_check(endpoint, kUpdateCheckProduct, open_nap_settings::PRODUCT_VERSION,
                              kUpdateCheckOs, kUpdateCheckArch,
                              [](const std::string& url) { return fetch_update_document(url); });
}

}  // namespace korvane::update_check
