#include "admin/operations/backup_restore/generation.hpp"

#include <fmt/core.h>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>

#include "storage/accounts/account_queries.hpp"
#include "admin/operations/backup_restore/backup_files.hpp"
#include "storage/db/maintenance/database_maintenance.hpp"
#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/schema_version.hpp"
#include "storage/db/statement.hpp"
#include "hex_text.hpp"

namespace korvane::backup_restore {

namespace {

using db::Connection;
using db::SqliteError;

constexpr std::string_view kInsertAudit =
    "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES "
    "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2, 'main.sqlite', ?3, '{}')";
// Opens the read snapshot that the whole copy is taken from (see copy_database).
constexpr std::string_view kBeginRead = "BEGIN";
constexpr std::string_view kTouchSchema = "SELECT COUNT(*) FROM sqlite_schema";
constexpr std::int64_t kConsoleLevel = 5;
constexpr std::size_t kHashChunk = 65536;
constexpr int kSnapshotFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::int64_t now_unix_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Removes a generation that did not make it to a written manifest, under its temporary name and
// its own.
class GenerationGuard {
 public:
  GenerationGuard(std::filesystem::path partial, std::filesystem::path database, std::filesystem::path manifest)
      : partial_(std::move(partial)), database_(std::move(database)), manifest_(std::move(manifest)) {}
  GenerationGuard(const GenerationGuard&) = delete;
  GenerationGuard& operator=(const GenerationGuard&) = delete;
  ~GenerationGuard() {
    if (kept_) return;
    std::error_code ignored;
    std::filesystem::remove(manifest_, ignored);
    (void)remove_database_family_with_journal(partial_);
    (void)remove_database_family_with_journal(database_);
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path partial_;
  std::filesystem::path database_;
  std::filesystem::path manifest_;
  bool kept_ = false;
};

// The online copy, 128 pages a step with 10 ms pauses. Every commit by another connection
// would restart a copy read step by step, so under steady writes it could never finish; the
// source holds one read transaction for the whole copy instead (WAL lets writers go on), and
// the copy is that one snapshot.
[[nodiscard]] std::expected<void, SqliteError> copy_database(Connection& source,
                                                             Connection& destination) {
  if (auto begun = db::execute_batch(source, kBeginRead); !begun) {
    return std::unexpected(begun.error());
  }
  struct EndRead {
    Connection& connection;
    ~EndRead() { db::rollback_if_in_transaction(connection); }
  } end_read{source};
  if (auto touched = db::query_single_row(source, kTouchSchema, {}, db::read_integer_column);
      !touched) {
    return std::unexpected(touched.error());
  }
  sqlite3_backup* backup = sqlite3_backup_init(destination.get(), "main", source.get(), "main");
  if (backup == nullptr) {
    return std::unexpected(destination.last_error(sqlite3_errcode(destination.get())));
  }
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    sqlite3_sleep(kBackupStepPauseMillis);
  }
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(destination.last_error(rc));
  if (finished != SQLITE_OK) return std::unexpected(destination.last_error(finished));
  return {};
}

std::string percent_encode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += '/';
        break;
      case ' ':
        out += "%20";
        break;
      case '#':
        out += "%23";
        break;
      case '%':
        out += "%25";
        break;
      case '?':
        out += "%3f";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string generation_file_name(std::string_view label, std::int64_t unix_nanos) {
  return "main-" + std::string(label) + "-" + std::to_string(unix_nanos) + ".sqlite";
}

std::string format_manifest_time(std::int64_t unix_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string snapshot_uri(const std::filesystem::path& path) {
  // Paths here are built from the data root and names this program chose; a byte that is not
  // UTF-8 passes through unchanged, which SQLite accepts as a file-name byte.
  std::string encoded = percent_encode_path(path.native());
  std::string uri = encoded.starts_with('/') ? "file://" : "file:///";
  uri += encoded;
  uri += "?mode=ro&immutable=1";
  return uri;
}

std::expected<Connection, SqliteError> open_read_only_snapshot(const std::filesystem::path& path) {
  return db::open_connection(std::filesystem::path(snapshot_uri(path)), kSnapshotFlags);
}

std::expected<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                 &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  std::vector<char> chunk(kHashChunk);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(digest.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
  }
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), out.data(), &length) != 1) {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  return encoding::encode_hex_lower(std::span<const std::uint8_t>(out.data(), length));
}

std::optional<std::uint64_t> count_registered_users(const std::filesystem::path& path) {
  if (!is_plain_file(path)) return std::nullopt;
  auto connection = open_read_only_snapshot(path);
  if (!connection) return std::nullopt;
  auto count = accounts::count_registered_users_below_level(*connection, kConsoleLevel);
  if (!count || *count < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*count);
}

std::expected<BackupManifest, BackupError> verify_database_file(const std::filesystem::path& path,
                                                                std::string_view file_name) {
  std::string integrity;
  {
    auto connection = open_read_only_snapshot(path);
    if (!connection) return std::unexpected(BackupError::sqlite(connection.error()));
    if (!db::schema::verify_migration_history(*connection)) {
      return std::unexpected(BackupError::invalid_input());
    }
    auto checked = db::run_integrity_check(*connection);
    if (!checked) return std::unexpected(BackupError::sqlite(checked.error()));
    if (*checked != json::kManifestIntegrityOk) return std::unexpected(BackupError::invalid_input());
    integrity = std::move(*checked);
    auto version = db::read_pragma_integer(*connection, "user_version");
    if (!version) return std::unexpected(BackupError::sqlite(version.error()));
    if (*version != db::schema::kCurrentSchemaLevel) {
      return std::unexpected(BackupError::invalid_input());
    }
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(BackupError::io(error));
  auto sha = file_sha256_hex(path);
  if (!sha) return std::unexpected(BackupError::io(sha.error()));
  const std::int64_t now = now_unix_seconds();
  BackupManifest manifest;
  manifest.format_version = json::kManifestFormatVersion;
  manifest.schema_version = db::schema::kCurrentSchemaLevel;
  manifest.source_app = std::string(json::kManifestSourceApp);
  manifest.created_at = format_manifest_time(now);
  manifest.created_at_unix = now;
  manifest.source_app_version = std::string(kSourceAppVersion);
  manifest.size_bytes = size;
  manifest.sha256 = std::move(*sha);
  manifest.integrity_check = std::move(integrity);
  manifest.database_file = std::string(file_name);
  manifest.registered_users = count_registered_users(path);
  return manifest;
}

std::expected<BackupManifest, BackupError> create_generation(const BackupContext& context,
                                                             std::string_view label) {
  std::error_code error;
  std::filesystem::create_directories(context.backups_dir, error);
  if (error) return std::unexpected(BackupError::io(error));
  const std::string file_name = generation_file_name(label, now_unix_nanos());
  const auto database_path = context.backups_dir / file_name;
  const auto manifest_path = generation_manifest_path(context.backups_dir, file_name);
  // The copy is made under a temporary name and takes the generation's only once complete, so
  // that a stop part way (a kill, a power cut) never leaves a file that looks like a generation.
  const auto partial_path = with_suffix(database_path, kPartialSuffix);

  GenerationGuard guard(partial_path, database_path, manifest_path);
  {
    auto source = context.database.reader();
    if (!source) return std::unexpected(BackupError::persistence(source.error()));
    auto destination = db::open_connection(partial_path, db::kOpenMainDatabase);
    if (!destination) return std::unexpected(BackupError::sqlite(destination.error()));
    if (auto copied = copy_database(*source, *destination); !copied) {
      return std::unexpected(BackupError::sqlite(copied.error()));
    }
  }
  // The copy is on disk before it takes its name, and named before a manifest can vouch for it.
  if (auto synced = sync_file(partial_path); !synced) {
    return std::unexpected(BackupError::io(synced.error()));
  }
  auto manifest = verify_database_file(partial_path, file_name);
  if (!manifest) return std::unexpected(manifest.error());
  std::filesystem::rename(partial_path, database_path, error);
  if (error) return std::unexpected(BackupError::io(error));
  if (auto synced = sync_directory(context.backups_dir); !synced) {
    return std::unexpected(BackupError::io(synced.error()));
  }
  auto bytes = json::serialize_backup_manifest(*manifest);
  if (!bytes) return std::unexpected(BackupError::manifest(std::string(json::message(bytes.error()))));
  if (auto written = write_file_atomically(manifest_path, with_suffix(manifest_path, kTmpSuffix),
                                           *bytes);
      !written) {
    return std::unexpected(BackupError::io(written.error()));
  }
  guard.keep();
  return manifest;
}

std::expected<void, BackupError> record_backup_audit(const db::MainDatabase& database,
                                                     std::string_view actor,
                                                     std::string_view action,
                                                     std::string_view outcome) {
  auto connection = database.writer();
  if (!connection) return std::unexpected(BackupError::persistence(connection.error()));
  auto inserted = db::execute_statement(*connection, kInsertAudit, {actor, action, outcome});
  if (!inserted) return std::unexpected(BackupError::sqlite(inserted.error()));
  return {};
}

}  // namespace korvane::backup_restore
