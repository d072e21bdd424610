// The JSON reader and the records read with it: stored settings and manifests (files), admin
// request bodies (peers). Where a record has a writer, what the writer makes of a record read
// must read back, equal where the record is plain.

#include "admin/operations/request_documents/add_ban_document.hpp"
#include "admin/operations/request_documents/guild_peer_request.hpp"
#include "admin/operations/request_documents/registered_channel_document.hpp"
#include "admin/operations/request_documents/user_action_documents.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "base/json/records/admin_credential.hpp"
#include "base/json/records/backup_manifest.hpp"
#include "base/json/value_tree.hpp"
#include "message_input.hpp"
#include "settings/documents/legacy_runtime_documents.hpp"
#include "settings/documents/runtime_document.hpp"
#include "settings/documents/section_documents.hpp"

namespace korvane::fuzz {
namespace {

namespace settings = open_nap_settings;

// Reads the text; when the record's writer takes what was read, its text must read back, and
// give the same record where `equal` says records compare.
template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write, bool equal) {
  const auto record = read(text);
  if (!record) return;
  const auto written = write(*record);
  if (!written) return;
  const auto again = read(*written);
  require(again.has_value());
  if (equal) require(*again == *record);
}

}  // namespace

KORVANE_FUZZ_TARGET(json_reader) {
  const auto text = as_text(data, size);
  if (const auto value = json::parse_to_value(text)) {
    const auto written = json::write_value(*value);
    require(written && json::parse_to_value(*written).has_value());
  }
  return 0;
}

KORVANE_FUZZ_TARGET(json_admin_credential) {
  round_trip(as_text(data, size), json::read_stored_admin_credential,
             json::serialize_stored_admin_credential, true);
  return 0;
}

KORVANE_FUZZ_TARGET(json_backup_manifest) {
  round_trip(as_text(data, size), json::read_backup_manifest, json::serialize_backup_manifest,
             true);
  return 0;
}

KORVANE_FUZZ_TARGET(json_runtime_document) {
  round_trip(as_text(data, size), settings::parse_runtime_document,
             settings::serialize_runtime_document, false);
  return 0;
}

KORVANE_FUZZ_TARGET(json_legacy_runtime_documents) {
  const auto text = as_text(data, size);
  (void)settings::parse_legacy_runtime_document_v2(text);
  round_trip(text, settings::parse_legacy_runtime_document_v3,
             settings::serialize_legacy_runtime_document_v3, false);
  return 0;
}

KORVANE_FUZZ_TARGET(json_section_documents) {
  const auto text = as_text(data, size);
  round_trip(text, settings::parse_identity_document, settings::serialize_identity_document, true);
  round_trip(text, settings::parse_listener_document, settings::serialize_listener_document, true);
  return 0;
}

KORVANE_FUZZ_TARGET(json_request_documents) {
  const auto text = as_text(data, size);
  (void)admin::read_add_ban_document(text);
  (void)admin::read_guild_peer_request(text);
  (void)admin::read_registered_channel_document(text);
  (void)admin::read_online_user_action_document(text);
  (void)admin::read_registered_user_action_document(text);
  if (const auto id = admin::parse_uuid(text)) {
    require(admin::parse_uuid(admin::format_uuid(*id)) == id);
  }
  return 0;
}

}  // namespace korvane::fuzz
