#include "admin/operations/request_documents/guild_peer_request.hpp"

#include <array>

#include "admin/operations/request_documents/secret_codecs.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::admin {

namespace {

using json::field;
using json::Presence;

const char* word(bool value) { return value ? "true" : "false"; }

}  // namespace

const json::RecordSpec& record_spec(const GuildPeerRequest*) {
  using D = GuildPeerRequest;
  static constexpr std::array kFields = {
      field<&D::hostname>("hostname"),
      field<&D::port>("port"),
      field<&D::connect_host>("connectHost", Presence::optional_may_be_left_off),
      field<&D::enabled>("enabled"),
      field<&D::key, OptionalSecretCodec>("key", Presence::optional_may_be_left_off,
                                          json::WriteRule::never),
      field<&D::auto_reconnect>("autoReconnect"),
      field<&D::comment>("comment", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"GuildPeerRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<GuildPeerRequest, json::ReadError> read_guild_peer_request(std::string_view body) {
  return json::read_stored<GuildPeerRequest>(body);
}

std::ostream& operator<<(std::ostream& out, const GuildPeerRequest& request) {
  out << "GuildPeerRequest{hostname: \"" << request.hostname << "\", port: " << request.port
      << ", connectHost: ";
  if (request.connect_host) {
    out << '"' << *request.connect_host << '"';
  } else {
    out << "none";
  }
  out << ", enabled: " << word(request.enabled) << ", key: ";
  if (request.key) {
    out << *request.key;  // SecretBytes prints "[REDACTED]"
  } else {
    out << "none";
  }
  return out << ", autoReconnect: " << word(request.auto_reconnect) << ", comment: \""
             << request.comment << "\"}";
}

}  // namespace korvane::admin
