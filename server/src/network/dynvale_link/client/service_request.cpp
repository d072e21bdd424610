#include "network/dynvale_link/client/service_request.hpp"

#include <openssl/crypto.h>

#include "base/json/value_tree.hpp"
#include "base64.hpp"

namespace korvane::dynvale_client {
namespace {

Headers with_first(Headers first, Headers extra) {
  for (auto& header : extra) first.push_back(std::move(header));
  return first;
}

}  // namespace

std::string trimmed_base(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

void wipe_text(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

ServiceRequest::~ServiceRequest() {
  for (auto& header : headers) wipe_text(header.second);
  if (body) wipe_text(*body);
}

std::string basic_authorization(std::string_view email, std::string_view password) {
  std::string pair;
  pair.reserve(email.size() + 1 + password.size());
  pair.append(email).append(":").append(password);
  std::string value = "Basic " + encoding::encode_base64(pair);
  wipe_text(pair);
  return value;
}

ServiceRequest build_get_request(std::string url, Headers extra_headers) {
  ServiceRequest request;
  request.url = std::move(url);
  request.headers = with_first({{"User-Agent", std::string(kUserAgent)}}, std::move(extra_headers));
  return request;
}

ServiceRequest build_json_request(std::string url, Headers extra_headers, const boost::json::object& body) {
  ServiceRequest request;
  request.url = std::move(url);
  request.headers = with_first({{"User-Agent", std::string(kUserAgent)}, {"Content-Type", std::string(kJsonContentType)}},
                               std::move(extra_headers));
  // The values are texts and numbers the caller made, always valid UTF-8.
  request.body = json::write_sorted(body).value_or("{}");
  request.method = RequestMethod::POST;
  return request;
}

ServiceRequest build_host_list_request(std::string_view api_base, std::string_view email, std::string_view password) {
  return build_get_request(trimmed_base(api_base) + std::string(kApiPrefix) + "/hosts",
                           {{"Authorization", basic_authorization(email, password)}});
}

ServiceRequest build_update_request(std::string_view api_base, std::string_view email, std::string_view password,
                                    const std::vector<std::string>& host_names, std::string_view ipv4,
                                    const std::optional<std::string>& ipv6) {
  std::string url = trimmed_base(api_base) + "/nic/update?hostname=";
  for (std::size_t i = 0; i < host_names.size(); ++i) {
    if (i > 0) url += ',';
    url += percent_encode_component(host_names[i]);
  }
  url.append("&myip=").append(ipv4);
  if (ipv6) url.append(",").append(*ipv6);
  return build_get_request(std::move(url), {{"Authorization", basic_authorization(email, password)}});
}

ServiceRequest build_port_check_request(std::string_view api_base, std::uint16_t port) {
  boost::json::object body;
  body["port"] = port;
  return build_json_request(trimmed_base(api_base) + "/api/port-check", {}, body);
}

ServiceRequest build_registration_request(std::string_view api_base, std::string_view device_id,
                                          std::string_view email, std::string_view locale,
                                          std::string_view public_key) {
  boost::json::object body;
  body["email"] = email;
  body["locale"] = locale == "ja" ? "ja" : "en";
  body["public_key"] = public_key;
  return build_json_request(trimmed_base(api_base) + std::string(kApiPrefix) + "/registrations",
                            {{"X-Device-Id", std::string(device_id)}}, body);
}

ServiceRequest build_registration_poll_request(std::string_view api_base, std::string_view registration_id,
                                               std::string_view poll_token) {
  std::string bearer = "Bearer ";
  bearer.append(poll_token);
  return build_get_request(
      trimmed_base(api_base) + std::string(kApiPrefix) + "/registrations/" + percent_encode_component(registration_id),
      {{"Authorization", std::move(bearer)}});
}

}  // namespace korvane::dynvale_client
