#include "network/dynvale_link/account/service_queries.hpp"

#include <string>

#include "base/json/record_reader.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "unicode_fold.hpp"

namespace korvane::dynvale_account {
namespace {

using dynvale_client::DynvaleError;
using dynvale_client::DynvaleErrorKind;

// A 200 answer read as T; any other answer through the reply mapping.
template <class T>
std::expected<T, DynvaleError> read_answer(const DynvaleLink& link, const dynvale_client::ServiceRequest& request) {
  const auto reply = link.transport().send(request);
  if (!reply || reply->status != 200) return std::unexpected(dynvale_client::service_error_from_reply(reply));
  auto read = json::read_stored<T>(reply->body);
  if (!read) return std::unexpected(DynvaleErrorKind::Unexpected);
  return std::move(*read);
}

std::string api_url(const DynvaleLink& link, std::string_view path) {
  return dynvale_client::trimmed_base(link.endpoints().api_base) + std::string(dynvale_client::kApiPrefix) +
         std::string(path);
}

}  // namespace

std::expected<dynvale_store::DomainList, DynvaleError> list_domains(const DynvaleLink& link) {
  return read_answer<dynvale_store::DomainList>(link, dynvale_client::build_get_request(api_url(link, "/domains"), {}));
}

std::expected<dynvale_store::Availability, DynvaleError> check_availability(const DynvaleLink& link,
                                                                            std::string_view name,
                                                                            std::string_view domain) {
  const std::string_view label = encoding::trim_unicode_space(name);
  const std::string_view under = encoding::trim_unicode_space(domain);
  if (label.empty() || label.size() > kLongestLabel || under.empty() || under.size() > kLongestDomain) {
    return std::unexpected(DynvaleErrorKind::Invalid);
  }
  const std::string url = api_url(link, "/hostnames/availability?name=") +
                          dynvale_client::percent_encode_component(label) +
                          "&domain=" + dynvale_client::percent_encode_component(under);
  return read_answer<dynvale_store::Availability>(link, dynvale_client::build_get_request(url, {}));
}

}  // namespace korvane::dynvale_account
