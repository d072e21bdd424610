#include "admin/listener/https/certificate_requests.hpp"

#include <algorithm>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json/value_tree.hpp"

namespace korvane::admin_https {

namespace dc = dynvale_client;

namespace {

constexpr std::size_t kErrorTextCharacters = 200;

std::string certificate_url(std::string_view api_base, std::string_view host) {
  return dc::trimmed_base(api_base) + std::string(dc::kApiPrefix) + "/hosts/" + dc::percent_encode_component(host) +
         "/certificate";
}

// The mapping of a reply that is not 2xx (and of none at all); 404 is left to the caller.
ServiceFailure failure_of(const std::optional<dc::ServiceReply>& reply) {
  if (!reply) return {ServiceFailureKind::Unreachable};
  switch (reply->status) {
    case 401:
      return {ServiceFailureKind::BadCredentials};
    case 403:
      return {ServiceFailureKind::Suspended};
    case 400:
    case 404:
    case 409:
    case 422:
      return {ServiceFailureKind::Rejected};
    case 429: {
      ServiceFailure failure{ServiceFailureKind::RateLimited};
      if (reply->retry_after) failure.retry_after_seconds = static_cast<std::int64_t>(*reply->retry_after);
      return failure;
    }
    case 503:
      return {ServiceFailureKind::Unavailable};
    default:
      return {ServiceFailureKind::Unreachable};
  }
}

bool is_success(const std::optional<dc::ServiceReply>& reply) {
  return reply && reply->status >= 200 && reply->status <= 299;
}

std::optional<boost::json::object> body_object(const dc::ServiceReply& reply) {
  auto value = json::parse_to_value(reply.body);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

std::optional<std::string> string_member(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<RemoteStatus> remote_status(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "pending") return RemoteStatus::pending;
  if (*text == "issued") return RemoteStatus::issued;
  if (*text == "failed") return RemoteStatus::failed;
  return std::nullopt;
}

// The byte length of the UTF-8 sequence led by `lead` (the text is known to be well formed).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

dc::ServiceRequest build_certificate_request(dc::RequestMethod method, std::string url, std::string_view email,
                                             std::string_view password) {
  dc::ServiceRequest request =
      dc::build_get_request(std::move(url), {{"Authorization", dc::basic_authorization(email, password)}});
  request.method = method;
  request.family = dc::AddressFamily::ipv4_only;
  return request;
}

dc::ServiceRequest build_apply_request(std::string_view api_base, std::string_view host, std::string_view email,
                                       std::string_view password) {
  return build_certificate_request(dc::RequestMethod::POST, certificate_url(api_base, host), email, password);
}

dc::ServiceRequest build_fetch_request(std::string_view api_base, std::string_view host, std::string_view email,
                                       std::string_view password) {
  return build_certificate_request(dc::RequestMethod::GET, certificate_url(api_base, host), email, password);
}

std::expected<ApplyAnswer, ServiceFailure> parse_apply_reply(const std::optional<dc::ServiceReply>& reply) {
  if (!is_success(reply)) return std::unexpected(failure_of(reply));
  const auto body = body_object(*reply);
  if (!body) return std::unexpected(ServiceFailure{ServiceFailureKind::Unreachable});
  const auto status = remote_status(string_member(*body, "status"));
  if (!status) return std::unexpected(ServiceFailure{ServiceFailureKind::Unreachable});
  return ApplyAnswer{*status, reply->status};
}

std::expected<std::vector<HostListEntry>, ServiceFailure> parse_host_list_reply(
    const std::optional<dc::ServiceReply>& reply, const std::vector<std::string>& hosts) {
  if (!is_success(reply)) return std::unexpected(failure_of(reply));
  const auto body = body_object(*reply);
  const boost::json::value* list = body ? body->if_contains("hosts") : nullptr;
  if (list == nullptr || !list->is_array()) return std::unexpected(ServiceFailure{ServiceFailureKind::Unreachable});
  std::vector<HostListEntry> entries;
  entries.reserve(hosts.size());
  for (const std::string& host : hosts) entries.push_back(read_domain_entry(list->get_array(), host));
  return entries;
}

std::expected<FetchAnswer, ServiceFailure> parse_certificate_reply(const std::optional<dc::ServiceReply>& reply) {
  constexpr ServiceFailure kUnreachable{ServiceFailureKind::Unreachable};
  if (reply && reply->status == 404) {
    const auto body = body_object(*reply);
    if (body && string_member(*body, "error") == "not_requested") return FetchNotRequested{};
    return std::unexpected(ServiceFailure{ServiceFailureKind::Rejected});
  }
  if (!is_success(reply)) return std::unexpected(failure_of(reply));
  auto body = body_object(*reply);
  if (!body) return std::unexpected(kUnreachable);
  switch (remote_status(string_member(*body, "status")).value_or(RemoteStatus::not_requested)) {
    case RemoteStatus::issued: {
      auto chain = string_member(*body, "certificate");
      boost::json::value* key = body->if_contains("private_key");
      if (!chain || key == nullptr || !key->is_string()) return std::unexpected(kUnreachable);
      FetchIssued issued{std::move(*chain), protocol::SecretBytes(std::string_view(key->get_string()))};
      // The parsed copy of the key is overwritten before the tree goes.
      boost::json::string& text = key->get_string();
      std::fill(text.begin(), text.end(), '\0');
      return issued;
    }
    case RemoteStatus::failed:
      return FetchFailed{service_error_text(string_member(*body, "error"))};
    case RemoteStatus::pending:
      return FetchPending{};
    case RemoteStatus::not_requested:
      break;
  }
  return std::unexpected(kUnreachable);
}

std::optional<std::string> service_error_text(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  std::string kept;
  std::size_t characters = 0;
  std::size_t at = 0;
  while (at < error->size() && characters < kErrorTextCharacters) {
    const auto lead = static_cast<unsigned char>((*error)[at]);
    const std::size_t length = std::min(sequence_length(lead), error->size() - at);
    const bool c0 = lead < 0x20 || lead == 0x7F;
    // U+0080 to U+009F are C2 80 to C2 9F.
    const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>((*error)[at + 1]) <= 0x9F;
    if (!c0 && !c1) {
      kept.append(*error, at, length);
      ++characters;
    }
    at += length;
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

AdminHttpsResult failure_result(ServiceFailureKind kind) {
  switch (kind) {
    case ServiceFailureKind::RateLimited:
      return AdminHttpsResult::dynvale_rate_limited;
    case ServiceFailureKind::BadCredentials:
      return AdminHttpsResult::dynvale_bad_credentials;
    case ServiceFailureKind::Suspended:
      return AdminHttpsResult::suspended;
    case ServiceFailureKind::Rejected:
      return AdminHttpsResult::dynvale_rejected;
    case ServiceFailureKind::Unavailable:
      return AdminHttpsResult::dynvale_unavailable;
    case ServiceFailureKind::Unreachable:
      return AdminHttpsResult::dynvale_unreachable;
  }
  return AdminHttpsResult::dynvale_unreachable;
}

}  // namespace korvane::admin_https
