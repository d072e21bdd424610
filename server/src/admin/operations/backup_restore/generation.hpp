#pragma once
// Backup generations: creating one verified copy of main.sqlite in backups/, verifying a
// database file into its manifest, and the read-only snapshot, digest, user count and audit
// helpers the other backup steps share. Blocking work for the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "admin/operations/backup_restore/backup_context.hpp"
#include "admin/operations/backup_restore/backup_error.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "base/json/records/backup_manifest.hpp"

namespace korvane::backup_restore {

using json::BackupManifest;

inline constexpr std::string_view kSourceAppVersion = "1.1.6";

inline constexpr std::string_view kLabelHourly = "hourly";
inline constexpr std::string_view kLabelManual = "manual";
inline constexpr std::string_view kLabelPreRestore = "pre-restore";
inline constexpr std::string_view kLabelPreImport = "pre-import";

// The online copy's pace: pages per step and the pause between steps.
inline constexpr int kBackupPagesPerStep = 128;
inline constexpr int kBackupStepPauseMillis = 10;

// What a generation's file is called while it is being written: its name and this.
inline constexpr std::string_view kPartialSuffix = ".partial";

// "main-" + label + "-" + nanoseconds since the epoch + ".sqlite".
std::string generation_file_name(std::string_view label, std::int64_t unix_nanos);

// Copies the main database into a new generation, verifies it and writes its manifest. On any
// failure neither the copy nor a manifest remains.
[[nodiscard]] std::expected<BackupManifest, BackupError> create_generation(
    const BackupContext& context, std::string_view label);

// Checks a standalone database file (history, integrity, schema level) and describes it.
[[nodiscard]] std::expected<BackupManifest, BackupError> verify_database_file(
    const std::filesystem::path& path, std::string_view file_name);

// The URI under which open_read_only_snapshot opens a path.
std::string snapshot_uri(const std::filesystem::path& path);
// Read-only and immutable: never writes the file, never creates or reads -wal or -shm.
[[nodiscard]] std::expected<db::Connection, db::SqliteError>
open_read_only_snapshot(const std::filesystem::path& path);

// 64 lower-case hex digits of the file's SHA-256, read in 64 KiB chunks.
[[nodiscard]] std::expected<std::string, std::error_code> file_sha256_hex(
    const std::filesystem::path& path);

// Present registrations below the console level; none when the file cannot tell.
std::optional<std::uint64_t> count_registered_users(const std::filesystem::path& path);

// One audit_events row about main.sqlite.
[[nodiscard]] std::expected<void, BackupError> record_backup_audit(
    const db::MainDatabase& database, std::string_view actor, std::string_view action,
    std::string_view outcome);

// "YYYY-MM-DDTHH:MM:SSZ" of whole Unix seconds.
std::string format_manifest_time(std::int64_t unix_seconds);

}  // namespace korvane::backup_restore
