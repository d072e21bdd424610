#pragma once
// The request records of every exchange with the Dynvale service and their builders: the fixed
// user agent and content type, percent-encoding of data in paths and queries, the Basic
// authorization value. Pure; none of the builders fails. A record wipes its header values and
// body when it is dropped, since they carry credentials and tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "percent_encoding.hpp"

namespace korvane::dynvale_client {

inline constexpr std::string_view kUserAgent = "Korvane/1.1.6";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kApiPrefix = "/api/v1";

enum class AddressFamily : std::uint8_t { ipv4_only, ipv6_only };
enum class RequestMethod : std::uint8_t { GET, POST, DELETE };

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ServiceRequest {
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // POST only: compact JSON
  AddressFamily family = AddressFamily::ipv4_only;
  RequestMethod method = RequestMethod::GET;

  ServiceRequest() = default;
  ServiceRequest(ServiceRequest&&) noexcept = default;
  ServiceRequest& operator=(ServiceRequest&&) noexcept = default;
  ServiceRequest(const ServiceRequest&) = default;
  ServiceRequest& operator=(const ServiceRequest&) = default;
  ~ServiceRequest();
};

// The two origins of the service, without a trailing slash.
struct DynvaleEndpoints {
  std::string api_base;
  std::string ipv6_base;
};

// The base address without its trailing slashes.
std::string trimmed_base(std::string_view base);

// Overwrites the text's bytes with zeros (credentials copied into plain strings).
void wipe_text(std::string& text);

// A-Z, a-z, 0-9, "-", ".", "_" and "~" kept; every other byte "%" and two upper-case hex digits.
using encoding::percent_encode_component;

// "Basic " and the padded standard Base64 of "<email>:<password>".
std::string basic_authorization(std::string_view email, std::string_view password);

ServiceRequest build_get_request(std::string url, Headers extra_headers);
// Body: the compact JSON of the object, keys in ascending byte order.
ServiceRequest build_json_request(std::string url, Headers extra_headers, const boost::json::object& body);

ServiceRequest build_host_list_request(std::string_view api_base, std::string_view email, std::string_view password);
ServiceRequest build_update_request(std::string_view api_base, std::string_view email, std::string_view password,
                                    const std::vector<std::string>& host_names, std::string_view ipv4,
                                    const std::optional<std::string>& ipv6);
ServiceRequest build_port_check_request(std::string_view api_base, std::uint16_t port);

// POST /api/v1/registrations with the device id; `locale` is "ja" only when given exactly so.
ServiceRequest build_registration_request(std::string_view api_base, std::string_view device_id,
                                          std::string_view email, std::string_view locale,
                                          std::string_view public_key);
// GET /api/v1/registrations/{id} with the poll token as Bearer.
ServiceRequest build_registration_poll_request(std::string_view api_base, std::string_view registration_id,
                                               std::string_view poll_token);

}  // namespace korvane::dynvale_client
