#pragma once
// BackupManifest: the JSON file beside each backup database, its reader and writer, and the
// checks a generation's manifest must pass on its own fields. Used by the backup catalogue.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::json {

struct BackupManifest {
  std::uint32_t format_version = 0;
  std::int64_t schema_version = 0;
  std::string source_app;
  std::string created_at;
  std::int64_t created_at_unix = 0;
  std::string source_app_version;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string integrity_check;
  std::string database_file;
  std::optional<std::uint64_t> registered_users;

  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};

const RecordSpec& record_spec(const BackupManifest*);

inline constexpr std::uint32_t kManifestFormatVersion = 1;
inline constexpr std::string_view kManifestSourceApp = "korvane-server";
inline constexpr std::string_view kManifestIntegrityOk = "ok";
inline constexpr std::string_view kManifestSuffix = ".json";
inline constexpr std::string_view kBackupDatabaseSuffix = ".sqlite";

// The whole manifest file; keys it does not declare are skipped. Refusals: ReadError::text().
[[nodiscard]] std::expected<BackupManifest, ReadError> read_backup_manifest(std::string_view bytes);

// The file's bytes: one member per line indented by two spaces, no newline after the closing
// brace; `registeredUsers` is left out while there is no count.
[[nodiscard]] std::expected<std::string, WriteError> serialize_backup_manifest(
    const BackupManifest& manifest);

// The checks on the manifest's own fields and name (format 1, schema 1 to the newest,
// "korvane-server", a version, "ok", one plain ".sqlite" file name that the manifest's own
// name repeats with ".json"). The file checks (location, schema, size, digest) are the
// catalogue's.
bool manifest_fields_acceptable(const BackupManifest& manifest, std::string_view manifest_file_name,
                                std::int64_t newest_schema_version);

}  // namespace korvane::json
