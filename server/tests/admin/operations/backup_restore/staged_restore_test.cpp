#include "admin/operations/backup_restore/staged_restore.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/catalogue.hpp"
#include "backup_fixture.hpp"
#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/migration_runner.hpp"

namespace korvane::backup_restore {
namespace {

namespace fs = std::filesystem;
using testing::BackupFixture;
using testing::file_names;
using testing::write_file;

class StagedRestoreTest : public BackupFixture {
 public:
  // A standalone copy of main.sqlite holding one marker row.
  fs::path source_with_marker(std::string_view marker) {
    exec("CREATE TABLE IF NOT EXISTS marker (name TEXT)");
    exec("DELETE FROM marker");
    auto connection = temp.connect();
    EXPECT_TRUE(db::execute_statement(connection, "INSERT INTO marker (name) VALUES (?1)", {marker})
                    .has_value());
    auto manifest = create_generation(context, kLabelManual);
    EXPECT_TRUE(manifest.has_value());
    const auto copy = root() / (std::string(marker) + ".sqlite");
    fs::copy_file(context.backups_dir / manifest->database_file, copy,
                  fs::copy_options::overwrite_existing);
    return copy;
  }

  std::string marker_in(const fs::path& path) {
    auto connection = open_read_only_snapshot(path);
    if (!connection) return "<unreadable>";
    auto name = db::query_single_row(*connection, "SELECT group_concat(name) FROM marker", {},
                                     db::read_text_column);
    return name.value_or("<none>");
  }

  [[nodiscard]] std::expected<bool, BackupError> stage(const fs::path& source) {
    const auto lock = acquire_staging_lock();
    return stage_restore(context, source, "alice", lock);
  }

  fs::path pending() const { return pending_restore_path(root()); }
  fs::path main_path() const { return root() / "main.sqlite"; }
};

TEST_F(StagedRestoreTest, StagesAVerifiedCopyAfterAPreRestoreGeneration) {
  const auto source = source_with_marker("one");
  auto staged = stage(source);
  ASSERT_TRUE(staged.has_value()) << staged.error().cause;
  EXPECT_FALSE(*staged);
  EXPECT_EQ(marker_in(pending()), "one");
  EXPECT_EQ(file_names(root() / "state"), std::vector<std::string>{"pending-restore.sqlite"});
  auto listed = list_generations(context.backups_dir);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(std::count_if(listed->begin(), listed->end(),
                          [](const BackupManifest& m) {
                            return m.database_file.starts_with("main-pre-restore-");
                          }),
            1);
  EXPECT_EQ(log->audits, std::vector<std::string>{"alice database.restore.stage main.sqlite"});
}

TEST_F(StagedRestoreTest, RefusesFilesThatAreNotDatabasesOfThisProgram) {
  const auto junk = root() / "junk.sqlite";
  write_file(junk, std::string(8192, 'j'));
  const auto foreign = root() / "foreign.sqlite";
  {
    auto connection = db::open_connection(foreign, db::kOpenMainDatabase);
    ASSERT_TRUE(connection.has_value());
    db::testing::exec(*connection, "CREATE TABLE t (x)");
  }
  for (const auto& source : {junk, foreign, root() / "missing.sqlite"}) {
    auto staged = stage(source);
    ASSERT_FALSE(staged.has_value()) << source;
    EXPECT_EQ(staged.error().kind, BackupErrorKind::InvalidInput) << source;
  }
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_FALSE(fs::exists(context.backups_dir));  // no pre-restore generation
}

TEST_F(StagedRestoreTest, TwoConcurrentStagingsStageExactlyOneSource) {
  const auto first = source_with_marker("first");
  const auto second = source_with_marker("second");
  std::expected<bool, BackupError> a = false;
  std::expected<bool, BackupError> b = false;
  std::thread one([&] { a = stage(first); });
  std::thread two([&] { b = stage(second); });
  one.join();
  two.join();
  ASSERT_TRUE(a.has_value() && b.has_value());
  const auto staged = marker_in(pending());
  EXPECT_TRUE(staged == "first" || staged == "second") << staged;
  EXPECT_TRUE(verify_database_file(pending(), "pending-restore.sqlite").has_value());
  EXPECT_EQ(file_names(root() / "state"), std::vector<std::string>{"pending-restore.sqlite"});
}

TEST_F(StagedRestoreTest, AppliesAStagedRestoreAtStart) {
  ASSERT_TRUE(stage(source_with_marker("restored")).has_value());
  exec("DELETE FROM marker");
  auto applied = apply_pending_restore(root());
  ASSERT_TRUE(applied.has_value()) << applied.error().text;
  EXPECT_TRUE(*applied);
  EXPECT_EQ(describe_restore_outcome(applied).line,
            "KORVANE_MAIN_RESTORE_APPLIED restart_generation=new");
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_FALSE(fs::exists(root() / "state" / "main-before-restore.sqlite"));
  auto connection = temp.connect();
  EXPECT_EQ(db::testing::count(connection, "SELECT COUNT(*) FROM marker"), 1);
  EXPECT_EQ(
      db::testing::count(connection,
                         "SELECT COUNT(*) FROM audit_events WHERE actor = 'system' AND action = "
                         "'database.restore.applied'"),
      1);
  EXPECT_FALSE(*apply_pending_restore(root()));  // nothing staged any more
}

// A backup an older build wrote, before the registered-user list had rows of its own: staged, it
// is brought to the current level with a row for each account, and restored at start as such.
TEST_F(StagedRestoreTest, AnOlderLevelBackupIsUpgradedWhenStaged) {
  db::testing::TempDatabase older;
  {
    auto c = older.connect();
    ASSERT_TRUE(db::schema::run_migrations_up_to(c, 7).has_value());
    db::testing::exec(
        c,
        "INSERT INTO users (id, username, username_key, username_key_version, password_hash, password_kind, "
        "level, enabled, created_at, updated_at, created_by) VALUES "
        "(x'0000000000000000000000000000000a', 'Alice', 'alice', 1, 'h', 'normal', 1, 1, 100, 100, 'admin'), "
        "(x'0000000000000000000000000000000b', 'Bob', 'bob', 1, 'h', 'normal', 2, 1, 200, 200, 'admin')");
    ASSERT_TRUE(db::schema::run_migrations_up_to(c, 65).has_value());
    // A standalone file, as a copied backup is.
    db::testing::exec(c, "PRAGMA journal_mode=DELETE");
  }
  auto staged = stage(older.path());
  ASSERT_TRUE(staged.has_value()) << staged.error().cause;
  {
    auto pending_copy = open_read_only_snapshot(pending());
    ASSERT_TRUE(pending_copy.has_value());
    EXPECT_EQ(db::testing::count(*pending_copy, "PRAGMA user_version"), db::schema::kCurrentSchemaLevel);
    EXPECT_EQ(db::testing::count(*pending_copy, "SELECT COUNT(*) FROM registered_user_packed"), 2);
  }
  auto applied = apply_pending_restore(root());
  ASSERT_TRUE(applied.has_value()) << applied.error().text;
  EXPECT_TRUE(*applied);
  auto connection = temp.connect();
  EXPECT_EQ(db::testing::count(connection, "SELECT COUNT(*) FROM registered_user_packed WHERE username_key IN "
                                           "('alice', 'bob')"),
            2);
  EXPECT_EQ(db::testing::count(connection, "SELECT COUNT(*) FROM (SELECT * FROM registered_user_packed EXCEPT "
                                           "SELECT * FROM registered_user_packing)"),
            0);
}

TEST_F(StagedRestoreTest, RefusesStagedFilesThatAreNotStandaloneOrChanged) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"leftover wal", [](const fs::path& p) { write_file(with_suffix(p, "-wal"), "x"); },
       "pending restore is not a standalone SQLite database"},
      {"older schema level",
       [](const fs::path& p) {
         auto c = db::open_connection(p, db::kOpenMainDatabase);
         db::testing::exec(*c, "PRAGMA journal_mode=DELETE; PRAGMA user_version = 64");
       },
       "backup input is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stage(source_with_marker("staged")).has_value());
    exec("DELETE FROM marker");
    c.spoil(pending());
    auto applied = apply_pending_restore(root());
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), (RestoreApplyError{RestoreApplyErrorKind::Degraded, c.text}));
    EXPECT_EQ(describe_restore_outcome(applied).line, "KORVANE_MAIN_RESTORE_DEGRADED error=" + c.text);
    auto connection = temp.connect();
    EXPECT_EQ(db::testing::count(connection, "SELECT COUNT(*) FROM marker"), 0);
    discard_database_family(pending());
  }
}

TEST_F(StagedRestoreTest, AMissingMainDatabaseIsUnrecoverable) {
  ASSERT_TRUE(stage(source_with_marker("staged")).has_value());
  discard_database_family(main_path());
  auto applied = apply_pending_restore(root());
  ASSERT_FALSE(applied.has_value());
  const auto outcome = describe_restore_outcome(applied);
  EXPECT_EQ(outcome.line,
            "KORVANE_MAIN_RESTORE_UNRECOVERABLE error=current main database is missing; no earlier database is kept "
            "in state/, and the staged one is whole at state/pending-restore.sqlite: move it to main.sqlite to start "
            "with it");
  EXPECT_TRUE(outcome.exit_with_failure);
}

// The old database has rows that live only in its -wal file; a failed swap must bring both back.
TEST_F(StagedRestoreTest, AFailedSwapBringsTheOldDatabaseBackWithItsWal) {
  ASSERT_TRUE(stage(source_with_marker("staged")).has_value());
  exec("DELETE FROM marker");
  // Saved files of a main.sqlite whose marker row lives only in its -wal file.
  const auto saved = root() / "saved";
  fs::create_directories(saved);
  {
    auto writer = temp.connect();
    db::testing::exec(writer,
                      "PRAGMA wal_autocheckpoint = 0; "
                      "INSERT INTO marker (name) VALUES ('only-in-wal')");
    fs::copy_file(main_path(), saved / "main.sqlite");
    fs::copy_file(with_suffix(main_path(), "-wal"), saved / "main.sqlite-wal");
  }
  ASSERT_GT(fs::file_size(saved / "main.sqlite-wal"), 0u);
  const auto other = root() / "other";
  struct Case {
    std::string name;
    bool fail_rename;
    std::optional<std::string> post_swap_failure;
  };
  const std::vector<Case> cases = {
      {"rename onto main fails", true, std::nullopt},
      {"swapped database fails its checks", false, "database is not usable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(other);
    fs::create_directories(other / "state");
    fs::copy_file(saved / "main.sqlite", other / "main.sqlite");
    fs::copy_file(saved / "main.sqlite-wal", other / "main.sqlite-wal");
    fs::copy_file(pending(), pending_restore_path(other));
    auto files = real_swap_file_system();
    const auto real_rename = files.rename;
    const auto staged = pending_restore_path(other);
    files.rename = [&](const fs::path& from, const fs::path& to) {
      if (c.fail_rename && from == staged) return std::make_error_code(std::errc::permission_denied);
      return real_rename(from, to);
    };
    auto applied = apply_pending_restore(
        other, [&](const db::MainDatabase&) { return c.post_swap_failure; }, files);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().kind, RestoreApplyErrorKind::Degraded) << applied.error().text;
    ASSERT_TRUE(fs::exists(other / "main.sqlite-wal"));
    auto connection = db::configure_connection(db::MainDatabase(other / "main.sqlite"));
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(
        db::testing::count(*connection, "SELECT COUNT(*) FROM marker WHERE name = 'only-in-wal'"),
        1);
    EXPECT_FALSE(fs::exists(other / "state" / "main-before-restore.sqlite"));
  }
}

TEST_F(StagedRestoreTest, AnUndoThatFailsIsUnrecoverable) {
  const auto a = root() / "a.sqlite";
  const auto b = root() / "b.sqlite";
  write_file(a, "main");
  write_file(with_suffix(a, "-wal"), "wal");
  auto files = real_swap_file_system();
  int renames = 0;
  files.rename = [&](const fs::path&, const fs::path&) {
    ++renames;
    return renames == 1 ? std::error_code() : std::make_error_code(std::errc::io_error);
  };
  auto moved = move_database_family(a, b, files);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().kind, RestoreApplyErrorKind::Unrecoverable);
  EXPECT_TRUE(moved.error().text.starts_with("move failed: "));
  EXPECT_NE(moved.error().text.find("; rollback failed: "), std::string::npos);
  EXPECT_EQ(restore_from_rollback(a, b, false).error().text,
            "replacement failed without a recoverable main database");
  EXPECT_EQ(restore_from_rollback(root() / "none.sqlite", b, true).error().text,
            "rollback database family is missing");
}

}  // namespace
}  // namespace korvane::backup_restore
