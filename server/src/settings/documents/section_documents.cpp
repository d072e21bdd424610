#include "settings/documents/section_documents.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::open_nap_settings {

using json::field;
using json::RecordSpec;
using json::UnknownKeys;

const RecordSpec& record_spec(const IdentityDocument*) {
  static constexpr std::array kFields = {field<&IdentityDocument::server_id>("serverId")};
  static constexpr RecordSpec kSpec{"IdentityDocument", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const EndpointDocument*) {
  static constexpr std::array kFields = {
      field<&EndpointDocument::address>("address"),
      field<&EndpointDocument::port>("port"),
  };
  static constexpr RecordSpec kSpec{"EndpointDocument", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const ListenerDocument*) {
  static constexpr std::array kFields = {field<&ListenerDocument::endpoints>("endpoints")};
  static constexpr RecordSpec kSpec{"ListenerDocument", UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<IdentityDocument, json::ReadError> parse_identity_document(std::string_view text) {
  return json::read_stored<IdentityDocument>(text);
}

std::expected<ListenerDocument, json::ReadError> parse_listener_document(std::string_view text) {
  return json::read_stored<ListenerDocument>(text);
}

std::expected<std::string, json::WriteError> serialize_identity_document(
    const IdentityDocument& document) {
  return json::write_json(document);
}

std::expected<std::string, json::WriteError> serialize_listener_document(
    const ListenerDocument& document) {
  return json::write_json(document);
}

}  // namespace korvane::open_nap_settings
