#include "admin/operations/backup_restore/catalogue.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <boost/json/value.hpp>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/schema_version.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "base/json/value_tree.hpp"

namespace korvane::backup_restore {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRetentionKey = "retentionDays";
constexpr std::array<std::string_view, 3> kStraySuffixes = {kWalSuffix, kShmSuffix,
                                                            kJournalSuffix};

std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

bool database_matches_manifest(const fs::path& database_path, const BackupManifest& manifest) {
  auto connection = open_read_only_snapshot(database_path);
  if (!connection) return false;
  if (!db::schema::verify_migration_history(*connection)) return false;
  auto version = db::read_pragma_integer(*connection, "user_version");
  return version && *version == manifest.schema_version;
}

[[nodiscard]] std::expected<void, BackupError> remove_file(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) return std::unexpected(BackupError::io(error));
  return {};
}

// Removes the generation's file, then its manifest, then stray sidecars beside the file.
[[nodiscard]] std::expected<void, BackupError> prune_generation(const fs::path& backups_dir,
                                                                const BackupManifest& manifest) {
  const auto database_path = backups_dir / manifest.database_file;
  if (auto removed = remove_file(database_path); !removed) return removed;
  if (auto removed = remove_file(generation_manifest_path(backups_dir, manifest.database_file));
      !removed) {
    return removed;
  }
  for (auto suffix : kStraySuffixes) {
    const auto stray = with_suffix(database_path, suffix);
    if (!is_plain_file(stray)) continue;
    if (auto removed = remove_file(stray); !removed) return removed;
  }
  return {};
}

[[nodiscard]] std::expected<std::int64_t, BackupError> checked_now_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return std::unexpected(BackupError::invalid_input());
  return seconds;
}

// Adds the count to a manifest that lacks it and writes it back; a failed write is reported
// and the count is still shown.
void remember_user_count(const fs::path& backups_dir, BackupManifest& manifest,
                         std::uint64_t count) {
  manifest.registered_users = count;
  const auto target = generation_manifest_path(backups_dir, manifest.database_file);
  const auto tmp = with_suffix(target, kTmpSuffix);
  std::string error_text;
  if (auto bytes = json::serialize_backup_manifest(manifest); !bytes) {
    error_text = std::string(json::message(bytes.error()));
  } else if (auto written = write_file_atomically(target, tmp, *bytes); !written) {
    error_text = written.error().message();
  } else {
    return;
  }
  std::error_code ignored;
  fs::remove(tmp, ignored);
  write_diagnostic_line("KORVANE_BACKUP_USER_COUNT_NOT_REMEMBERED file=" + manifest.database_file +
                        " error=" + error_text);
}

}  // namespace

bool accept_stored_generation(const fs::path& backups_dir, const fs::path& manifest_path,
                              const BackupManifest& manifest) {
  if (!json::manifest_fields_acceptable(manifest, manifest_path.filename().native(),
                                        db::schema::kCurrentSchemaLevel)) {
    return false;
  }
  const auto database_path = backups_dir / manifest.database_file;
  const auto canonical_dir = canonical_path(backups_dir);
  const auto canonical_manifest = canonical_path(manifest_path);
  const auto canonical_database = canonical_path(database_path);
  if (!canonical_dir || !canonical_manifest || !canonical_database) return false;
  if (!database_matches_manifest(database_path, manifest)) return false;
  if (!same_components(canonical_manifest->parent_path(), *canonical_dir) ||
      !same_components(canonical_database->parent_path(), *canonical_dir)) {
    return false;
  }
  std::error_code error;
  const auto size = fs::file_size(database_path, error);
  if (error || size != manifest.size_bytes) return false;
  auto sha = file_sha256_hex(database_path);
  return sha && *sha == manifest.sha256;
}

std::expected<std::vector<BackupManifest>, BackupError> list_generations(
    const fs::path& backups_dir) {
  if (!path_exists(backups_dir)) return std::vector<BackupManifest>{};
  std::error_code error;
  fs::directory_iterator entries(backups_dir, error);
  if (error) return std::unexpected(BackupError::io(error));
  std::vector<BackupManifest> kept;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) return std::unexpected(BackupError::io(error));
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    auto bytes = read_whole_file(path);
    if (!bytes) continue;
    auto manifest = json::read_backup_manifest(*bytes);
    if (!manifest) continue;
    if (accept_stored_generation(backups_dir, path, *manifest)) kept.push_back(std::move(*manifest));
  }
  if (error) return std::unexpected(BackupError::io(error));
  return kept;
}

std::expected<fs::path, BackupError> find_generation(const fs::path& backups_dir,
                                                                   std::string_view file_name) {
  auto generations = list_generations(backups_dir);
  if (!generations) return std::unexpected(generations.error());
  for (const auto& manifest : *generations) {
    if (manifest.database_file == file_name) return backups_dir / manifest.database_file;
  }
  return std::unexpected(BackupError::invalid_input());
}

std::expected<std::uint32_t, BackupError> retention_days_from_json(std::string_view text) {
  auto value = json::parse_to_value(text);
  if (!value) return std::unexpected(BackupError::manifest(value.error().text()));
  const auto* object = value->if_object();
  if (object == nullptr) return kDefaultRetentionDays;
  const auto* days = object->if_contains(kRetentionKey);
  if (days == nullptr) return kDefaultRetentionDays;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (const auto* signed_days = days->if_int64()) {
    if (*signed_days >= 1 && static_cast<std::uint64_t>(*signed_days) <= kMax) {
      return static_cast<std::uint32_t>(*signed_days);
    }
  } else if (const auto* unsigned_days = days->if_uint64()) {
    if (*unsigned_days >= 1 && *unsigned_days <= kMax) {
      return static_cast<std::uint32_t>(*unsigned_days);
    }
  }
  return kDefaultRetentionDays;
}

std::expected<std::uint32_t, BackupError> read_retention_days(const BackupContext& context) {
  auto connection = context.database.reader();
  if (!connection) return std::unexpected(BackupError::persistence(connection.error()));
  auto text = db::read_runtime_settings_json(*connection);
  if (!text) {
    if (text.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) {
      return kDefaultRetentionDays;
    }
    return std::unexpected(BackupError::sqlite(text.error()));
  }
  // A NULL document is no JSON text at all.
  if (!text->has_value()) return std::unexpected(BackupError::manifest("null settings document"));
  return retention_days_from_json(**text);
}

std::expected<void, BackupError> prune_generations(const fs::path& backups_dir,
                                                                 std::int64_t cutoff) {
  auto generations = list_generations(backups_dir);
  if (!generations) return std::unexpected(generations.error());
  std::stable_sort(generations->begin(), generations->end(),
                   [](const BackupManifest& a, const BackupManifest& b) {
                     return a.created_at_unix > b.created_at_unix;
                   });
  // The newest generation stays whatever its age.
  for (std::size_t i = 1; i < generations->size(); ++i) {
    const auto& manifest = (*generations)[i];
    if (manifest.created_at_unix >= cutoff) continue;
    if (auto pruned = prune_generation(backups_dir, manifest); !pruned) return pruned;
  }
  return {};
}

std::expected<bool, BackupError> run_hourly_backup(const BackupContext& context) {
  auto created = create_generation(context, kLabelHourly);
  if (!created) return std::unexpected(created.error());
  auto listed = list_generations(context.backups_dir);
  if (!listed) return std::unexpected(listed.error());

  const BackupManifest* previous = nullptr;
  for (const auto& manifest : *listed) {
    if (manifest.database_file == created->database_file) continue;
    if (previous == nullptr || manifest.created_at_unix >= previous->created_at_unix) {
      previous = &manifest;
    }
  }
  if (previous != nullptr && previous->sha256 == created->sha256) {
    const auto database_path = context.backups_dir / created->database_file;
    if (auto removed = remove_file(database_path); !removed) return std::unexpected(removed.error());
    if (auto removed =
            remove_file(generation_manifest_path(context.backups_dir, created->database_file));
        !removed) {
      return std::unexpected(removed.error());
    }
    return false;
  }

  auto days = read_retention_days(context);
  if (!days) return std::unexpected(days.error());
  auto now = checked_now_unix_seconds();
  if (!now) return std::unexpected(now.error());
  const std::int64_t cutoff = *now - static_cast<std::int64_t>(*days) * kSecondsPerDay;

  if (auto pruned = prune_generations(context.backups_dir, cutoff); !pruned) {
    return std::unexpected(pruned.error());
  }
  return true;
}

std::expected<BackupSettingsView, BackupError> read_backup_settings_view(
    const BackupContext& context) {
  auto days = read_retention_days(context);
  if (!days) return std::unexpected(days.error());
  auto generations = list_generations(context.backups_dir);
  if (!generations) return std::unexpected(generations.error());
  BackupSettingsView view;
  view.retention_days = *days;
  for (auto& manifest : *generations) {
    const auto database_path = context.backups_dir / manifest.database_file;
    std::error_code error;
    if (const auto status = fs::status(database_path, error); error || !fs::exists(status)) {
      return std::unexpected(BackupError::io(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    if (!manifest.registered_users) {
      if (auto count = count_registered_users(database_path)) {
        remember_user_count(context.backups_dir, manifest, *count);
      }
    }
    view.generations.push_back(GenerationRow{manifest.database_file, manifest.created_at,
                                             manifest.size_bytes, manifest.sha256,
                                             manifest.schema_version, manifest.registered_users});
  }
  std::stable_sort(view.generations.begin(), view.generations.end(),
                   [](const GenerationRow& a, const GenerationRow& b) {
                     return a.created_at > b.created_at;
                   });
  return view;
}

std::expected<BackupManifest, BackupError> create_pre_import_generation(
    const fs::path& data_root, const db::MainDatabase& database) {
  return create_generation(build_backup_context(database, data_root, nullptr), kLabelPreImport);
}

}  // namespace korvane::backup_restore
