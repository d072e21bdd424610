#include "settings/documents/legacy_runtime_documents.hpp"

#include <array>

#include "base/json/record_reader.hpp"
#include "settings/documents/role_reserved_keys.hpp"

namespace korvane::open_nap_settings {

using json::field;
using json::RecordSpec;
using json::UnknownKeys;

const RecordSpec& record_spec(const LegacyRuntimeDocumentV2*) {
  using D = LegacyRuntimeDocumentV2;
  static constexpr std::array kFields = {
      field<&D::server_fqdn>("serverFqdn"),
      field<&D::max_sessions, json::UsizeCodec>("maxSessions"),
      field<&D::max_payload, json::UsizeCodec>("maxPayload"),
      field<&D::login_timeout_millis>("loginTimeoutMillis"),
  };
  static constexpr RecordSpec kSpec{"LegacyRuntimeDocumentV2", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const LegacyRuntimeDocumentV3*) {
  using D = LegacyRuntimeDocumentV3;
  static constexpr std::array kFields = {
      field<&D::server_fqdn>("serverFqdn"),
      field<&D::max_sessions, json::UsizeCodec>("maxSessions"),
      field<&D::max_payload, json::UsizeCodec>("maxPayload"),
      field<&D::login_timeout_millis>("loginTimeoutMillis"),
      field<&D::protocol_locale>("protocolLocale"),
  };
  static constexpr RecordSpec kSpec{"LegacyRuntimeDocumentV3", UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<LegacyRuntimeDocumentV2, json::ReadError> parse_legacy_runtime_document_v2(
    std::string_view text) {
  return json::read_stored<LegacyRuntimeDocumentV2>(text);
}

std::expected<LegacyRuntimeDocumentV3, json::ReadError> parse_legacy_runtime_document_v3(
    std::string_view text) {
  return json::read_stored<LegacyRuntimeDocumentV3>(text);
}

std::expected<std::string, json::WriteError> serialize_legacy_runtime_document_v3(
    const LegacyRuntimeDocumentV3& document) {
  return json::write_json(document);
}

LegacyRuntimeDocumentV3 legacy_runtime_document_v3_from_v2(const LegacyRuntimeDocumentV2& v2) {
  return LegacyRuntimeDocumentV3{v2.server_fqdn, v2.max_sessions, v2.max_payload,
                                 v2.login_timeout_millis, ProtocolLocale::ja_jp};
}

RuntimeDocument expand_legacy_runtime_document(const LegacyRuntimeDocumentV3& v3) {
  RuntimeDocument document;
  document.server_fqdn = v3.server_fqdn;
  document.max_sessions = v3.max_sessions;
  document.max_payload = v3.max_payload;
  document.login_timeout_millis = v3.login_timeout_millis;
  document.protocol_locale = v3.protocol_locale;
  document.allow_unregistered = false;
  document.common_password = CommonPasswordDisabled{};
  document.unregistered_level = 1;
  document.announcement_enabled = false;
  document.role_display_names = kBuiltInLevelNames;
  document.role_reserved_keys = derive_role_reserved_keys(document.role_display_names);
  return document;
}

}  // namespace korvane::open_nap_settings
