#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "storage/db/statement.hpp"
#include "share_test_support.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_repository.hpp"

namespace korvane::shares::repository_test {

using test_support::ShareScratchDir;
using Failure = ShareStorageFailure;

db::SqliteError sqlite_code(int code) { return db::SqliteError::failure(code, std::nullopt); }

TEST(ShareErrorClassification, StandardAndOpenRules) {
  struct Case {
    int code;
    Failure standard;  // with the default Schema
    Failure open;
    bool damage;
  };
  const Case cases[] = {
      {SQLITE_FULL, Failure::SqliteFull, Failure::SqliteFull, true},
      {SQLITE_IOERR_SHORT_READ, Failure::Io, Failure::Io, true},
      {SQLITE_PERM, Failure::Io, Failure::Io, true},
      {SQLITE_READONLY, Failure::Io, Failure::Io, true},
      {SQLITE_CANTOPEN, Failure::Io, Failure::Io, true},
      {SQLITE_CORRUPT, Failure::Integrity, Failure::Integrity, true},
      {SQLITE_NOTADB, Failure::Integrity, Failure::Integrity, true},
      {SQLITE_BUSY, Failure::Schema, Failure::Io, false},
      {SQLITE_ERROR, Failure::Schema, Failure::Io, false},
      {SQLITE_TOOBIG, Failure::Schema, Failure::Io, false},
      {SQLITE_NOMEM, Failure::Schema, Failure::Io, false},
      {SQLITE_INTERRUPT, Failure::Schema, Failure::Io, false},
      {SQLITE_CONSTRAINT_CHECK, Failure::Schema, Failure::Io, false},
  };
  for (const auto& c : cases) {
    auto error = sqlite_code(c.code);
    EXPECT_EQ(classify_share_failure(error, Failure::Schema), c.standard) << c.code;
    EXPECT_EQ(classify_share_open_failure(error), c.open) << c.code;
    ShareStorageHealth health;
    auto returned = share_storage_error(error, health, Failure::Schema, "some-stage");
    EXPECT_EQ(returned, ShareError::storage("some-stage", c.standard)) << c.code;
    EXPECT_EQ(health.failure().has_value(), c.damage) << c.code;
  }
  // A failure that is not a SQLite result code takes the default and shows a bad stored value.
  auto wrong_type = db::SqliteError::column_type(0, "files", SQLITE_TEXT);
  EXPECT_EQ(classify_share_failure(wrong_type, Failure::Transaction), Failure::Transaction);
  EXPECT_EQ(classify_share_open_failure(wrong_type), Failure::Io);
  EXPECT_TRUE(shows_damaged_share_storage(wrong_type));
}

TEST(ShareErrorClassification, FirstRecordedFailureStays) {
  ShareStorageHealth health;
  auto first = share_storage_error(sqlite_code(SQLITE_CORRUPT), health, Failure::Transaction, "a");
  auto second = share_storage_error(sqlite_code(SQLITE_FULL), health, Failure::Transaction, "b");
  EXPECT_EQ(first.failure, Failure::Integrity);
  EXPECT_EQ(second.failure, Failure::SqliteFull);
  EXPECT_EQ(health.failure(), Failure::Integrity);
}

TEST(ShareErrorText, IdsAndDisplay) {
  EXPECT_EQ(ShareError::storage("create-schema", Failure::Schema).error_id(), "share-storage-schema");
  EXPECT_EQ(ShareError::storage("verify-pragmas", Failure::Schema).error_id(), "share-storage-schema");
  auto open_reader = ShareError::storage("open-reader", Failure::Io);
  EXPECT_EQ(open_reader.display(), "share storage failed during open-reader (Io)");
  EXPECT_EQ(open_reader.error_id(), "share-storage-io");
  EXPECT_EQ(ShareError::storage("x", Failure::WriterStopped).error_id(), "share-storage-writer-stopped");
  EXPECT_EQ(ShareError::of_kind(ShareErrorKind::StorageClosed).error_id(), "share-storage-closed");
  EXPECT_EQ(ShareError::of_kind(ShareErrorKind::StorageClosed).display(), "the share storage is closed for shutdown");
  auto temp = ShareError::temp_io("/tmp/x", "create-generation", std::make_error_code(std::errc::io_error));
  EXPECT_EQ(temp.error_id(), "share-temp-io");
  EXPECT_EQ(temp.display(), "share temporary storage I/O failed during create-generation");
}

// Runs SQL on the database file through a plain connection, outside the repository.
void alter_share_file(const std::filesystem::path& path, std::string_view sql) {
  auto connection = db::open_connection(path, 0x8002);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(db::execute_batch(*connection, sql).has_value()) << sql;
}

ShareRepository open_fresh(const ShareScratchDir& dir, std::size_t idle_limit = 4) {
  auto repository = open_share_repository(dir.database(), share_schema_statements(), idle_limit);
  EXPECT_TRUE(repository.has_value());
  return *repository;
}

TEST(ShareRepositoryOpen, CreatesThenValidatesTheFile) {
  ShareScratchDir dir;
  auto created = open_fresh(dir);
  EXPECT_EQ(created.open_connections(), 0u);
  auto reader = open_share_reader(created);
  ASSERT_TRUE(reader.has_value());
  auto tables = db::query_rows(reader->connection(), "SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name",
                               {}, db::read_text_column);
  // The four tables of the schema, and the keyword index with the tables it keeps its data in.
  EXPECT_EQ(tables, (std::vector<std::string>{"share_counts", "share_keywords", "share_keywords_config",
                                              "share_keywords_data", "share_keywords_idx", "share_schema_metadata",
                                              "share_sessions", "shares"}));
  auto rows = db::query_single_row(reader->connection(), "SELECT COUNT(*) FROM share_schema_metadata", {},
                                   db::read_integer_column);
  EXPECT_EQ(rows, 1);
  auto reopened = open_share_repository(dir.database(), share_schema_statements());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->open_connections(), 0u);
  // Only a file created here has every row's name in the in-memory filter: a file found on disk
  // may hold rows it never saw, so its filter answers "maybe" to everything.
  EXPECT_TRUE(created.name_filter().complete());
  EXPECT_FALSE(reopened->name_filter().complete());
}

TEST(ShareRepositoryOpen, RefusesBadPaths) {
  ShareScratchDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  std::filesystem::create_directory(dir.path() / "real" / "shares.sqlite");
  std::filesystem::create_directory(dir.path() / "other");
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "other" / "shares.sqlite");
  struct Case {
    std::filesystem::path path;
    std::string_view stage;
    Failure failure;
  };
  const Case cases[] = {
      {dir.path() / "shares.sqlite.bak", "validate-database-path", Failure::Schema},
      {dir.path() / "Shares.sqlite", "validate-database-path", Failure::Schema},
      {"shares.sqlite", "validate-generation-directory", Failure::Schema},
      {dir.path() / "link" / "shares.sqlite", "inspect-generation-directory", Failure::Io},
      {dir.path() / "missing" / "shares.sqlite", "inspect-generation-directory", Failure::Io},
      {dir.path() / "real" / "shares.sqlite", "inspect-database", Failure::Io},
      {dir.path() / "other" / "shares.sqlite", "inspect-database", Failure::Io},
  };
  for (const auto& c : cases) {
    auto opened = open_share_repository(c.path, share_schema_statements());
    ASSERT_FALSE(opened.has_value()) << c.path;
    EXPECT_EQ(opened.error(), ShareError::storage(c.stage, c.failure)) << c.path;
  }
}

TEST(ShareRepositoryOpen, RefusesAFileNotMadeByThisSchema) {
  struct Case {
    std::string_view name;
    std::string_view alteration;  // SQL on the created file, or empty for a changed schema
    std::string_view stage;
  };
  const Case cases[] = {
      {"older version", "PRAGMA user_version=11", "validate-schema-version"},
      {"other digest", "UPDATE share_schema_metadata SET schema_sha256=zeroblob(32)", "validate-schema-metadata"},
      {"other version", "UPDATE share_schema_metadata SET schema_version=11", "validate-schema-metadata"},
      {"no row", "DELETE FROM share_schema_metadata", "validate-schema-metadata"},
      {"not WAL", "PRAGMA journal_mode=DELETE", "verify-pragmas"},
      {"changed schema", "", "validate-schema-metadata"},
  };
  for (const auto& c : cases) {
    ShareScratchDir dir;
    open_fresh(dir);
    auto schema = share_schema_statements();
    if (c.alteration.empty()) {
      auto changed = build_share_schema();
      changed.statements[7] += " ";
      changed.digest = share_schema_sha256(changed.statements);
      schema = std::make_shared<const ShareSchema>(changed);
    } else {
      alter_share_file(dir.database(), c.alteration);
    }
    auto opened = open_share_repository(dir.database(), schema);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), ShareError::storage(c.stage, Failure::Schema)) << c.name;
  }
}

TEST(ShareRepositoryHealth, AFailureRefusesEveryLaterConnection) {
  ShareScratchDir dir;
  auto repository = open_fresh(dir);
  record_share_storage_failure(repository.health(), Failure::Integrity);
  record_share_storage_failure(repository.health(), Failure::SqliteFull);
  auto expected = ShareError::storage("ensure-share-storage-healthy", Failure::Integrity);
  auto reader = open_share_reader(repository);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error(), expected);
  auto writer = open_share_writer(repository);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error(), expected);
  EXPECT_EQ(repository.open_connections(), 0u);
}

TEST(ShareReaderPool, LendsTheLastReturnedAndKeepsAtMostItsBound) {
  ShareScratchDir dir;
  auto repository = open_fresh(dir, 2);
  sqlite3* first_handle = nullptr;
  sqlite3* second_handle = nullptr;
  {
    auto first = open_share_reader(repository);
    auto second = open_share_reader(repository);
    ASSERT_TRUE(first && second);
    first_handle = first->connection().get();
    second_handle = second->connection().get();
    EXPECT_EQ(repository.open_connections(), 2u);
  }
  EXPECT_EQ(repository.idle_readers(), 2u);
  {
    auto again = open_share_reader(repository);
    ASSERT_TRUE(again.has_value());
    // Destroyed in reverse order: the first reader went back last.
    EXPECT_EQ(again->connection().get(), first_handle);
    EXPECT_NE(again->connection().get(), second_handle);
    EXPECT_EQ(repository.open_connections(), 2u);
  }
  {
    auto a = open_share_reader(repository);
    auto b = open_share_reader(repository);
    auto c = open_share_reader(repository);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(repository.open_connections(), 3u);
  }
  // The pool is full at two; the third returned reader was closed.
  EXPECT_EQ(repository.idle_readers(), 2u);
  EXPECT_EQ(repository.open_connections(), 2u);
}

// The pages a reader has cached, as SQLite counts them.
int cached_bytes(ShareReader& reader) {
  int current = 0;
  int highest = 0;
  EXPECT_EQ(sqlite3_db_status(reader.connection().get(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0),
            SQLITE_OK);
  return current;
}

TEST(ShareReaderPool, TheIdleReadersBeyondTheKeptAreClosedAndTheKeptGiveBackTheirCaches) {
  struct Case {
    std::size_t idle;
    std::size_t keep;
    std::size_t closed;
  };
  for (const auto& c : {Case{3, 1, 2}, Case{1, 1, 0}, Case{2, 0, 2}, Case{0, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.idle << " idle, keep " << c.keep);
    ShareScratchDir dir;
    auto repository = open_fresh(dir, 4);
    int least_cached = std::numeric_limits<int>::max();
    {
      std::vector<ShareReader> lent;
      for (std::size_t i = 0; i < c.idle; ++i) {
        auto reader = open_share_reader(repository);
        ASSERT_TRUE(reader.has_value());
        ASSERT_TRUE(db::execute_batch(reader->connection(), "SELECT count(*) FROM sqlite_schema").has_value());
        least_cached = std::min(least_cached, cached_bytes(*reader));
        lent.push_back(std::move(*reader));
      }
    }
    ASSERT_EQ(repository.idle_readers(), c.idle);
    EXPECT_EQ(close_idle_share_readers(repository, c.keep), c.closed);
    EXPECT_EQ(repository.idle_readers(), c.idle - c.closed);
    EXPECT_EQ(repository.open_connections(), c.idle - c.closed);
    if (c.idle == c.closed) continue;
    // A kept reader lent again holds less than any reader held after its read, and still reads.
    auto again = open_share_reader(repository);
    ASSERT_TRUE(again.has_value());
    EXPECT_LT(cached_bytes(*again), least_cached);
    EXPECT_TRUE(db::execute_batch(again->connection(), "SELECT count(*) FROM sqlite_schema").has_value());
  }
}

TEST(ShareRepositoryClose, WaitsForLentConnectionsAndRefusesNewOnes) {
  ShareScratchDir dir;
  auto repository = open_fresh(dir);
  {
    auto idle = open_share_reader(repository);
    auto other = open_share_reader(repository);
    ASSERT_TRUE(idle && other);
  }
  auto lent = std::make_unique<ShareReader>(*open_share_reader(repository));
  auto writer = std::make_unique<ShareConnection>(*open_share_writer(repository));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    close_share_repository(repository);
    closed = true;
  });
  while (repository.open_connections() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto refused = open_share_reader(repository);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ShareError::of_kind(ShareErrorKind::StorageClosed));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed.load());
  lent.reset();
  EXPECT_EQ(repository.idle_readers(), 0u);
  EXPECT_FALSE(closed.load());
  writer.reset();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(repository.open_connections(), 0u);
}

TEST(ShareRepositoryClose, ReturnsAtOnceWithNothingOpen) {
  ShareScratchDir dir;
  auto repository = open_fresh(dir);
  close_share_repository(repository);
  EXPECT_EQ(repository.open_connections(), 0u);
}

}  // namespace korvane::shares::repository_test
