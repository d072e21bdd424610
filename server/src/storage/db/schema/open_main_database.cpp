#include "storage/db/schema/open_main_database.hpp"

#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>

#include "storage/db/schema/migration_runner.hpp"

namespace korvane::db::schema {
namespace {

// READONLY | URI: the look below names the file by a URI.
constexpr int kOpenReadOnlyUri = kOpenReadOnly | 0x40;

// The file as an immutable URI: SQLite then writes nothing at all, not even the -wal and -shm
// files a plain read-only open of a WAL-mode file makes. The data root's lock keeps every other
// writer away; a level written only to a WAL file is not seen here and is refused by the
// migration runner instead, where the file already is in WAL mode.
std::string immutable_uri(const std::filesystem::path& path) {
  std::string uri = "file:";
  for (const unsigned char c : path.native()) {
    if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + "?immutable=1";
}

// A file written by a newer program is refused before the writer is set up: that set-up already
// writes (turning a rollback-journal file to WAL rewrites its header). Any other failure of this
// read-only look is left to the writer's open, which reports it as before.
[[nodiscard]] std::expected<void, StoreError> refuse_newer_file(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return {};
  auto connection = open_connection(immutable_uri(path), kOpenReadOnlyUri);
  if (!connection) return {};
  auto known = refuse_newer_level(*connection);
  if (!known && known.error().kind() == StoreErrorKind::UnsupportedMigration) return known;
  return {};
}

}  // namespace

std::expected<MainDatabase, StoreError> open_main_database(const std::filesystem::path& path) {
  if (auto known = refuse_newer_file(path); !known) return std::unexpected(std::move(known.error()));
  MainDatabase database(path);
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto migrated = run_schema_migrations(*connection); !migrated) {
    return std::unexpected(std::move(migrated.error()));
  }
  return database;
}

}  // namespace korvane::db::schema
