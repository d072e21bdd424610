#pragma once
// The two small settings sections beside the runtime document: the server identity
// ('server_identity', {"serverId": UUID text}) and the client listener endpoints
// ('open_nap_listeners', {"endpoints": [{"address", "port"}, ...]}). Every key required, no
// other key, null nowhere. What the values must be (a UUID, IP literals, ports) is checked by
// the settings store on load, not here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::open_nap_settings {

struct IdentityDocument {
  std::string server_id;
  friend bool operator==(const IdentityDocument&, const IdentityDocument&) = default;
};
const json::RecordSpec& record_spec(const IdentityDocument*);

struct EndpointDocument {
  std::string address;
  std::uint16_t port = 0;
  friend bool operator==(const EndpointDocument&, const EndpointDocument&) = default;
};
const json::RecordSpec& record_spec(const EndpointDocument*);

struct ListenerDocument {
  std::vector<EndpointDocument> endpoints;
  friend bool operator==(const ListenerDocument&, const ListenerDocument&) = default;
};
const json::RecordSpec& record_spec(const ListenerDocument*);

[[nodiscard]] std::expected<IdentityDocument, json::ReadError> parse_identity_document(
    std::string_view text);
[[nodiscard]] std::expected<ListenerDocument, json::ReadError> parse_listener_document(
    std::string_view text);
[[nodiscard]] std::expected<std::string, json::WriteError> serialize_identity_document(
    const IdentityDocument& document);
[[nodiscard]] std::expected<std::string, json::WriteError> serialize_listener_document(
    const ListenerDocument& document);

}  // namespace korvane::open_nap_settings
