#include "base/json/records/backup_manifest.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::json {

namespace {

constexpr std::array kManifestFields = {
    field<&BackupManifest::format_version>("formatVersion"),
    field<&BackupManifest::schema_version>("schemaVersion"),
    field<&BackupManifest::source_app>("sourceApp"),
    field<&BackupManifest::created_at>("createdAt"),
    field<&BackupManifest::created_at_unix>("createdAtUnix"),
    field<&BackupManifest::source_app_version>("sourceAppVersion"),
    field<&BackupManifest::size_bytes>("sizeBytes"),
    field<&BackupManifest::sha256>("sha256"),
    field<&BackupManifest::integrity_check>("integrityCheck"),
    field<&BackupManifest::database_file>("databaseFile"),
    field<&BackupManifest::registered_users>("registeredUsers", Presence::optional_may_be_left_off,
                                              WriteRule::omit_when_absent),
};

constexpr RecordSpec kManifestSpec{"BackupManifest", UnknownKeys::skip, kManifestFields};

}  // namespace

const RecordSpec& record_spec(const BackupManifest*) { return kManifestSpec; }

std::expected<BackupManifest, ReadError> read_backup_manifest(std::string_view bytes) {
  return read_stored<BackupManifest>(bytes);
}

std::expected<std::string, WriteError> serialize_backup_manifest(const BackupManifest& manifest) {
  return write_json(manifest, Style::pretty);
}

bool manifest_fields_acceptable(const BackupManifest& manifest, std::string_view manifest_file_name,
                                std::int64_t newest_schema_version) {
  const std::string_view file = manifest.database_file;
  // One path component, nothing a C call would cut short.
  const bool plain_name = file.find('/') == std::string_view::npos &&
                          file.find('\0') == std::string_view::npos;
  return manifest.format_version == kManifestFormatVersion && manifest.schema_version >= 1 &&
         manifest.schema_version <= newest_schema_version &&
         manifest.source_app == kManifestSourceApp && !manifest.source_app_version.empty() &&
         manifest.integrity_check == kManifestIntegrityOk && plain_name && file.size() >= 7 &&
         file.ends_with(kBackupDatabaseSuffix) &&
         manifest_file_name == std::string(file) + std::string(kManifestSuffix);
}

}  // namespace korvane::json
