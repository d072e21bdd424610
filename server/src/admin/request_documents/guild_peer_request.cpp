#include "admin/request_documents/guild_peer_request.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin {

namespace {

using json::field;
using json::Presence;

// The key as a secret: a string (any length and content) or null for none. It is only read;
// were it ever written, only its redacted form would come out.
struct OptionalSecretCodec {
  static bool read(json::Source& source, std::optional<protocol::SecretBytes>& out) {
    json::Token token{};
    if (!source.peek(token)) return false;
    if (token == json::Token::null) {
      out.reset();
      return source.read_null();
    }
    std::string text;
    if (!json::read_string_value(source, text)) return false;
    out = protocol::SecretBytes::take_from(text);
    return true;
  }
  static void write(json::Writer& writer, const std::optional<protocol::SecretBytes>& value) {
    if (value) {
      writer.string(protocol::kRedacted);
    } else {
      writer.null();
    }
  }
};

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
