#include "admin/operations/backup_restore/generation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "backup_fixture.hpp"

namespace korvane::backup_restore {
namespace {

using testing::BackupFixture;
using testing::file_names;
using testing::read_file;

class GenerationTest : public BackupFixture {};

TEST_F(GenerationTest, CreatesAVerifiedCopyWithItsManifest) {
  auto manifest = create_generation(context, kLabelManual);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().cause;
  EXPECT_TRUE(manifest->database_file.starts_with("main-manual-"));
  EXPECT_TRUE(manifest->database_file.ends_with(".sqlite"));
  EXPECT_EQ(manifest->format_version, 1u);
  EXPECT_EQ(manifest->schema_version, 71);
  EXPECT_EQ(manifest->source_app, "korvane-server");
  EXPECT_EQ(manifest->source_app_version, "1.1.6");
  EXPECT_EQ(manifest->integrity_check, "ok");
  EXPECT_EQ(manifest->created_at, format_manifest_time(manifest->created_at_unix));
  EXPECT_EQ(manifest->registered_users, std::optional<std::uint64_t>(0));

  const auto path = context.backups_dir / manifest->database_file;
  EXPECT_EQ(manifest->size_bytes, std::filesystem::file_size(path));
  EXPECT_EQ(manifest->sha256, file_sha256_hex(path).value());
  auto stored = json::read_backup_manifest(
      read_file(generation_manifest_path(context.backups_dir, manifest->database_file)));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, *manifest);
  // Only the copy and its manifest: no sidecar, no temporary file.
  EXPECT_EQ(file_names(context.backups_dir),
            (std::vector<std::string>{manifest->database_file, manifest->database_file + ".json"}));
}

TEST_F(GenerationTest, TwoBackupsInARowAreTwoFiles) {
  auto first = create_generation(context, kLabelManual);
  auto second = create_generation(context, kLabelManual);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->database_file, second->database_file);
  EXPECT_EQ(file_names(context.backups_dir).size(), 4u);
}

// The copy holds one read snapshot, so commits by others cannot restart it for ever.
TEST_F(GenerationTest, CompletesWhileAnotherConnectionCommitsEvery50Ms) {
  exec("CREATE TABLE filler (n INTEGER PRIMARY KEY, payload BLOB)");
  exec("WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 1500) "
       "INSERT INTO filler (n, payload) SELECT n, randomblob(4000) FROM k");
  std::atomic<bool> done{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    auto connection = temp.connect();
    for (int n = 100000; !done.load(); ++n) {
      auto inserted = db::execute_statement(
          connection, "INSERT INTO filler (n, payload) VALUES (?1, randomblob(4000))",
          {std::int64_t{n}});
      if (inserted) ++commits;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto manifest = create_generation(context, kLabelManual);
  done = true;
  writer.join();
  ASSERT_TRUE(manifest.has_value()) << manifest.error().cause;
  EXPECT_GT(commits.load(), 0);
  auto copy = open_read_only_snapshot(context.backups_dir / manifest->database_file);
  ASSERT_TRUE(copy.has_value());
  EXPECT_GE(db::testing::count(*copy, "SELECT COUNT(*) FROM filler"), 1500);
}

TEST_F(GenerationTest, AnOlderSchemaLevelFailsVerification) {
  auto manifest = create_generation(context, kLabelManual);
  ASSERT_TRUE(manifest.has_value());
  const auto copy = root() / "older.sqlite";
  std::filesystem::copy_file(context.backups_dir / manifest->database_file, copy);
  {
    auto connection = db::open_connection(copy, db::kOpenMainDatabase);
    ASSERT_TRUE(connection.has_value());
    db::testing::exec(*connection,
                      "PRAGMA journal_mode=DELETE; PRAGMA user_version = 64; "
                      "DELETE FROM schema_migrations WHERE version = 65");
  }
  auto verified = verify_database_file(copy, "older.sqlite");
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().kind, BackupErrorKind::InvalidInput);
  EXPECT_EQ(verified.error().message(), "backup input is invalid");
}

TEST_F(GenerationTest, AFileThatIsNoDatabaseFailsAndLeavesNoUserCount) {
  const auto junk = root() / "junk.sqlite";
  testing::write_file(junk, std::string(4096, 'x'));
  auto verified = verify_database_file(junk, "junk.sqlite");
  ASSERT_FALSE(verified.has_value());
  EXPECT_NE(verified.error().kind, BackupErrorKind::Io);
  EXPECT_EQ(count_registered_users(junk), std::nullopt);
  EXPECT_EQ(count_registered_users(root() / "missing.sqlite"), std::nullopt);
}

TEST(SnapshotUri, EncodesTheFourReservedCharacters) {
  struct Case {
    std::string path;
    std::string uri;
  };
  const std::vector<Case> cases = {
      {"/data/a b#1.sqlite", "file:///data/a%20b%231.sqlite?mode=ro&immutable=1"},
      {"/d/50%?.sqlite", "file:///d/50%25%3f.sqlite?mode=ro&immutable=1"},
      {"rel/x.sqlite", "file:///rel/x.sqlite?mode=ro&immutable=1"},
      {"/d/\xc3\xa9.sqlite", "file:///d/\xc3\xa9.sqlite?mode=ro&immutable=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_uri(c.path), c.uri) << c.path;
}

TEST(ManifestTime, FormatsWholeUtcSeconds) {
  EXPECT_EQ(format_manifest_time(1767225600), "2026-01-01T00:00:00Z");
  EXPECT_EQ(format_manifest_time(0), "1970-01-01T00:00:00Z");
}

TEST(DatabaseFamily, RemovingAFamilyThatIsNotThereSucceeds) {
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_TRUE(remove_database_family(dir / "korvane-no-such-family.sqlite").has_value());
  const auto family = database_family("/x/y.sqlite");
  EXPECT_EQ(family[1], std::filesystem::path("/x/y.sqlite-wal"));
  EXPECT_EQ(family[2], std::filesystem::path("/x/y.sqlite-shm"));
}

TEST_F(GenerationTest, AuditRowsAreWritten) {
  ASSERT_TRUE(record_backup_audit(database, "alice", kActionBackupManual, "success").has_value());
  auto connection = temp.connect();
  EXPECT_EQ(
      db::testing::count(connection,
                         "SELECT COUNT(*) FROM audit_events WHERE actor = 'alice' AND action = "
                         "'database.backup.manual' AND target = 'main.sqlite' AND outcome = "
                         "'success' AND details_json = '{}'"),
      1);
}

}  // namespace
}  // namespace korvane::backup_restore
