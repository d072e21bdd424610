#pragma once
// The two older layouts of the stored runtime settings document, kept only so that the schema
// steps can bring an old stored text forward: V2 (four keys) and V3 (V2 and protocolLocale),
// and the expansion of a V3 document into the current one. Every key required, no other key.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"
#include "settings/documents/runtime_document.hpp"
#include "settings/documents/runtime_enumerations.hpp"

namespace korvane::open_nap_settings {

struct LegacyRuntimeDocumentV2 {
  std::string server_fqdn;
  std::uint64_t max_sessions = 0;  // "usize" in refusals
  std::uint64_t max_payload = 0;   // "usize" in refusals
  std::uint64_t login_timeout_millis = 0;
  friend bool operator==(const LegacyRuntimeDocumentV2&, const LegacyRuntimeDocumentV2&) = default;
};
const json::RecordSpec& record_spec(const LegacyRuntimeDocumentV2*);

struct LegacyRuntimeDocumentV3 {
  std::string server_fqdn;
  std::uint64_t max_sessions = 0;
  std::uint64_t max_payload = 0;
  std::uint64_t login_timeout_millis = 0;
  ProtocolLocale protocol_locale = ProtocolLocale::ja_jp;
  friend bool operator==(const LegacyRuntimeDocumentV3&, const LegacyRuntimeDocumentV3&) = default;
};
const json::RecordSpec& record_spec(const LegacyRuntimeDocumentV3*);

[[nodiscard]] std::expected<LegacyRuntimeDocumentV2, json::ReadError>
parse_legacy_runtime_document_v2(std::string_view text);
[[nodiscard]] std::expected<LegacyRuntimeDocumentV3, json::ReadError>
parse_legacy_runtime_document_v3(std::string_view text);
// The five keys in order, compact.
[[nodiscard]] std::expected<std::string, json::WriteError> serialize_legacy_runtime_document_v3(
    const LegacyRuntimeDocumentV3& document);

// A V2 document as V3: the protocol locale of that time was Japanese.
LegacyRuntimeDocumentV3 legacy_runtime_document_v3_from_v2(const LegacyRuntimeDocumentV2& v2);

// The current document a V3 text becomes: its five values; no unregistered logins, the common
// password off, unregistered level 1, no announcement; the built-in level names with their
// reserved keys; every other key its default.
RuntimeDocument expand_legacy_runtime_document(const LegacyRuntimeDocumentV3& v3);

}  // namespace korvane::open_nap_settings
