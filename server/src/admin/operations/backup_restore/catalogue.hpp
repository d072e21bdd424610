#pragma once
// The generation catalogue: which stored generations can be trusted, finding one by name, the
// retention period, the hourly backup with its pruning, the settings view and the pre-import
// generation. Blocking work for the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/backup_restore/backup_context.hpp"
#include "admin/operations/backup_restore/backup_error.hpp"
#include "admin/operations/backup_restore/generation.hpp"

namespace korvane::backup_restore {

inline constexpr std::uint32_t kDefaultRetentionDays = 90;
inline constexpr std::int64_t kSecondsPerDay = 86400;

struct GenerationRow {
  std::string file_name;
  std::string created_at;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::int64_t schema_version = 0;
  std::optional<std::uint64_t> registered_users;
  friend bool operator==(const GenerationRow&, const GenerationRow&) = default;
};

struct BackupSettingsView {
  std::uint64_t revision = 1;
  std::uint32_t retention_days = kDefaultRetentionDays;
  std::vector<GenerationRow> generations;  // newest first
  friend bool operator==(const BackupSettingsView&, const BackupSettingsView&) = default;
};

// Whether a manifest read from `manifest_path` vouches for a whole, unchanged generation that
// lies in the backups folder itself.
bool accept_stored_generation(const std::filesystem::path& backups_dir,
                              const std::filesystem::path& manifest_path,
                              const BackupManifest& manifest);

// The accepted generations in directory order; a missing folder is an empty list.
[[nodiscard]] std::expected<std::vector<BackupManifest>, BackupError> list_generations(
    const std::filesystem::path& backups_dir);

// The database path of the accepted generation with that file name; InvalidInput when none.
[[nodiscard]] std::expected<std::filesystem::path, BackupError> find_generation(
    const std::filesystem::path& backups_dir, std::string_view file_name);

// `retentionDays` of the stored runtime settings when it is a whole number from 1 to 2^32 - 1.
[[nodiscard]] std::expected<std::uint32_t, BackupError> read_retention_days(
    const BackupContext& context);
// The same rule on the stored text; Manifest when it is not JSON.
[[nodiscard]] std::expected<std::uint32_t, BackupError> retention_days_from_json(
    std::string_view text);

// One hourly run: a new generation, dropped again when nothing changed since the previous one
// (result false), otherwise generations older than the retention period are pruned, the newest
// always kept (result true).
[[nodiscard]] std::expected<bool, BackupError> run_hourly_backup(const BackupContext& context);

// Removes the accepted generations made before `cutoff` (Unix seconds), newest first, except the
// newest of all; the first failed removal stops the run.
[[nodiscard]] std::expected<void, BackupError> prune_generations(
    const std::filesystem::path& backups_dir, std::int64_t cutoff);

// The settings view; fills in user counts that older manifests lack and remembers them.
[[nodiscard]] std::expected<BackupSettingsView, BackupError> read_backup_settings_view(
    const BackupContext& context);

[[nodiscard]] std::expected<BackupManifest, BackupError> create_pre_import_generation(
    const std::filesystem::path& data_root, const db::MainDatabase& database);

}  // namespace korvane::backup_restore
