#include "network/update_check/update_check_fetch.hpp"

#include <cstdlib>

#include "network/outgoing_http/outgoing_http.hpp"
#include "settings/documents/runtime_document.hpp"
#include "settings/documents/version_banner.hpp"

namespace korvane::update_check {
namespace {

constexpr std::string_view kHttpsPrefix = "https://";
constexpr const char* kEndpointVariable = "KORVANE_UPDATE_CHECK_ENDPOINT";

std::optional<std::string>& stand_in_cell() {
  static std::optional<std::string> stand_in;
  return stand_in;
}

void write_line(std::ostream& diagnostics, std::string line) {
  line.push_back('\n');
  diagnostics.write(line.data(), static_cast<std::streamsize>(line.size()));
  diagnostics.flush();
}

}  // namespace

void initialize_update_check_endpoint(std::ostream& diagnostics) {
  const char* value = std::getenv(kEndpointVariable);
  if (value == nullptr || *value == '\0') return;
  const std::string given(value);
  if (!given.starts_with(kHttpsPrefix)) {
    write_line(diagnostics, "KORVANE_UPDATE_CHECK_DEGRADED error_id=endpoint-not-https");
    return;
  }
  stand_in_cell() = given;
}

std::string_view endpoint_to_ask(std::string_view stored, const std::optional<std::string>& stand_in) {
  if (stand_in && stored == open_nap_settings::kDefaultUpdateCheckEndpoint) return *stand_in;
  return stored;
}

std::string_view endpoint_to_ask(std::string_view stored) { return endpoint_to_ask(stored, stand_in_cell()); }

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
  return request_update_check(endpoint_to_ask(endpoint), kUpdateCheckProduct, open_nap_settings::PRODUCT_VERSION,
                              kUpdateCheckOs, kUpdateCheckArch,
                              [](const std::string& url) { return fetch_update_document(url); });
}

}  // namespace korvane::update_check
