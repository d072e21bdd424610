#include "app/import/import_staging.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "admin/operations/backup_restore/backup_files.hpp"
#include "import_installation.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "storage/points/point_settings_store.hpp"

namespace korvane::facenap_import {
namespace {

namespace fs = std::filesystem;
using db::testing::TempDatabase;
using Kind = facenap::FaceNapImportErrorKind;

// A data root with a fresh main.sqlite, an installation beside it and the plan against it.
struct DataRoot {
  TempDatabase temp;
  std::optional<db::MainDatabase> target{db::schema::open_main_database(temp.path()).value()};
  FaceNapSource source;
  FaceNapImportPlan plan;

  explicit DataRoot(std::string_view extra_config = {}) {
    fs::create_directories(root() / "state");
    testing::write_installation(temp.dir() / "facenap", extra_config);
    source = testing::load_installation(temp.dir() / "facenap");
    auto planned = plan_facenap_import(source, *target);
    if (!planned) {
      ADD_FAILURE() << facenap::display_import_error(planned.error());
      return;
    }
    plan = std::move(*planned);
  }

  const fs::path& root() const { return temp.dir(); }
  fs::path state(std::string_view name) const { return root() / "state" / name; }

  std::expected<ImportApplyOutcome, facenap::FaceNapImportError> apply(
      const backup_restore::SwapFileSystem& files = backup_restore::real_swap_file_system()) {
    return apply_facenap_import(source, plan, *target, root(), files);
  }

  std::int64_t count(std::string_view sql) const {
    auto connection = temp.connect();
    return db::testing::count(connection, sql);
  }

  // main.sqlite as the target was before any import: no users, no settings sections.
  void expect_main_untouched() const {
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section = 'open_nap_runtime'"), 0);
  }

  std::vector<std::string> generations() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root() / "backups", error)) {
      const std::string name = entry.path().filename().native();
      if (name.ends_with(".sqlite")) names.push_back(name);
    }
    return names;
  }
};

std::string failure_text(const std::expected<ImportApplyOutcome, facenap::FaceNapImportError>& applied) {
  return applied ? std::string("applied") : facenap::display_import_error(applied.error());
}

TEST(ImportStaging, AnImportReplacesMainAndKeepsItsBackup) {
  DataRoot d;
  // A copy left by an interrupted run is replaced.
  backup_restore::write_file_atomically(d.state(kStagedImportName), d.state("x.tmp"), "junk").value();
  std::ofstream(d.state("facenap-import.sqlite-wal")) << "junk";

  const auto applied = d.apply();
  ASSERT_TRUE(applied.has_value()) << failure_text(applied);
  EXPECT_EQ(applied->imported_users, 2u);
  EXPECT_EQ(applied->imported_bans, 1u);
  EXPECT_TRUE(applied->unusable_password_lines.empty());
  EXPECT_TRUE(applied->backup_file.starts_with("main-pre-import-")) << applied->backup_file;
  EXPECT_EQ(d.generations(), std::vector<std::string>{applied->backup_file});
  for (const char* left : {"facenap-import.sqlite", "facenap-import.sqlite-wal", "pending-restore.sqlite",
                           "main-before-restore.sqlite"}) {
    EXPECT_FALSE(fs::exists(d.state(left))) << left;
  }

  EXPECT_EQ(d.count("SELECT COUNT(*) FROM users"), 2);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM ban_entries"), 1);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM audit_events WHERE actor = 'facenap-import' AND action = "
                    "'admin.import.facenap' AND target = 'users' AND outcome = 'applied' AND "
                    "json_extract(details_json, '$.importedUsers') = 2 AND "
                    "json_extract(details_json, '$.importedBans') = 1 AND "
                    "json_extract(details_json, '$.backupFile') = '" + applied->backup_file + "' AND "
                    "json_extract(details_json, '$.usersLayout') = 'facenap' AND "
                    "json_extract(details_json, '$.motdSha256') IS NULL"),
            1);

  // The imported database is no longer an empty target.
  const db::MainDatabase swapped = db::schema::open_main_database(d.temp.path()).value();
  const auto again = apply_facenap_import(d.source, d.plan, swapped, d.root());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, Kind::TargetNotEmpty);
  EXPECT_EQ(facenap::import_error_id(again.error()), "target-not-empty");
  EXPECT_EQ(d.generations().size(), 1u);
}

// Without leech history the Leech of line 3 loses its last address and last-seen time; the
// member of line 2 keeps them either way.
TEST(ImportStaging, LeechActivityIsClearedUnlessLeechHistoryIsKept) {
  struct Case {
    const char* name;
    std::string_view config;
    std::int64_t leech_ipv4;
    std::int64_t leech_seen;
  };
  const std::int64_t address = 10 | 0 << 8 | 0 << 16 | 9 << 24;  // 10.0.0.9, first octet lowest
  const std::vector<Case> cases = {
      {"no NoSaveLeech key: history off", {}, 0, 0},
      {"NoSaveLeech=1: history off", "NoSaveLeech=1\r\n", 0, 0},
      {"NoSaveLeech=0: history kept", "NoSaveLeech=0\r\n", address, 1700000100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataRoot d(c.config);
    const auto applied = d.apply();
    ASSERT_TRUE(applied.has_value()) << failure_text(applied);
    const auto activity = [&](std::string_view name, std::string_view column) {
      return d.count("SELECT user_link_sync." + std::string(column) +
                     " FROM user_link_sync JOIN users ON users.id = user_link_sync.user_id WHERE users.username = '" +
                     std::string(name) + "'");
    };
    EXPECT_EQ(activity("leecher", "last_ipv4"), c.leech_ipv4);
    EXPECT_EQ(activity("leecher", "last_seen"), c.leech_seen);
    EXPECT_EQ(activity("leecher", "downloads"), 7);
    EXPECT_EQ(activity("alice", "last_ipv4"), 10 | 1 << 24);
    EXPECT_EQ(activity("alice", "last_seen"), 1700000000);
  }
}

// A restore half done in the data root refuses the import before the backup and the copy.
TEST(ImportStaging, ARestoreLeftInTheDataRootRefusesBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::vector<std::string> state_files;
    Kind refused;
  };
  const std::vector<Case> cases = {
      {"a pending restore", {"pending-restore.sqlite"}, Kind::PendingRestore},
      {"a pending restore with its wal", {"pending-restore.sqlite", "pending-restore.sqlite-wal"},
       Kind::PendingRestoreBlocked},
      {"only the shm of a pending restore", {"pending-restore.sqlite-shm"}, Kind::PendingRestoreLeftovers},
      {"a rollback copy", {"main-before-restore.sqlite"}, Kind::RestoreRollbackPresent},
      {"the journal of a rollback copy", {"main-before-restore.sqlite-journal"}, Kind::RestoreRollbackPresent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataRoot d;
    for (const std::string& name : c.state_files) std::ofstream(d.state(name)) << "x";
    const auto applied = d.apply();
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().kind, c.refused) << failure_text(applied);
    EXPECT_TRUE(d.generations().empty());
    EXPECT_FALSE(fs::exists(d.state(kStagedImportName)));
    for (const std::string& name : c.state_files) EXPECT_TRUE(fs::exists(d.state(name))) << name;
    d.expect_main_untouched();
  }
}

// The settings stage stops on a family changed since the plan: the copy goes, main.sqlite and
// the backup stay.
TEST(ImportStaging, AFailedStagingRemovesItsCopy) {
  DataRoot d;
  const auto stored = points::read_point_settings(*d.target).value();
  auto changed = stored.settings;
  changed.enabled = !changed.enabled;
  ASSERT_TRUE(points::save_point_settings(*d.target, stored.revision, changed).has_value());

  const auto applied = d.apply();
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, Kind::TargetChanged) << failure_text(applied);
  EXPECT_EQ(applied.error().subject, "points");
  for (const char* left : {"facenap-import.sqlite", "facenap-import.sqlite-wal", "facenap-import.sqlite-shm",
                           "pending-restore.sqlite"}) {
    EXPECT_FALSE(fs::exists(d.state(left))) << left;
  }
  EXPECT_EQ(d.generations().size(), 1u);
  d.expect_main_untouched();
}

// The swap's renames made to fail: putting the copy in place fails and the old database comes
// back (swap-recovered), or putting the old database back fails too (swap-unrecoverable).
TEST(ImportStaging, AFailedSwapIsUndoneOrReportedWithWhatIsLeft) {
  struct Case {
    const char* name;
    bool undo_fails;
    Kind reported;
  };
  const std::vector<Case> cases = {
      {"the copy cannot take main's place", false, Kind::SwapRecovered},
      {"nor can the old database come back", true, Kind::SwapUnrecoverable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataRoot d;
    const fs::path main = d.root() / "main.sqlite";
    const fs::path pending = backup_restore::pending_restore_path(d.root());
    const fs::path rollback = d.state("main-before-restore.sqlite");
    auto files = backup_restore::real_swap_file_system();
    const auto real_rename = files.rename;
    files.rename = [&](const fs::path& from, const fs::path& to) {
      if (from == pending && to == main) return std::make_error_code(std::errc::permission_denied);
      if (c.undo_fails && from == rollback) return std::make_error_code(std::errc::io_error);
      return real_rename(from, to);
    };
    const auto applied = d.apply(files);
    ASSERT_FALSE(applied.has_value());
    const facenap::FaceNapImportError& error = applied.error();
    EXPECT_EQ(error.kind, c.reported) << failure_text(applied);
    EXPECT_TRUE(error.backup.starts_with("main-pre-import-")) << error.backup;
    EXPECT_EQ(d.generations(), std::vector<std::string>{error.backup});
    if (c.reported == Kind::SwapRecovered) {
      EXPECT_EQ(facenap::import_error_id(error), "swap-recovered");
      EXPECT_FALSE(fs::exists(pending));
      EXPECT_FALSE(fs::exists(rollback));
      d.expect_main_untouched();
    } else {
      EXPECT_EQ(error.previous_database, rollback);
      EXPECT_EQ(error.import_copy, pending);
      EXPECT_TRUE(fs::exists(rollback));
      EXPECT_TRUE(fs::exists(pending));
    }
  }
}

// A copy whose companion cannot be removed (a folder with something in it under its name) is
// named in StagingNotRemoved, which keeps the error that ended the import.
TEST(ImportStaging, ACopyThatCannotBeRemovedIsNamed) {
  const TempDatabase temp;
  const fs::path copy = temp.dir() / "facenap-import.sqlite";
  std::ofstream(copy) << "x";
  fs::create_directories(temp.dir() / "facenap-import.sqlite-wal" / "inside");
  const auto wrapped = remove_staged_copy_or_wrap(facenap::FaceNapImportError::target_changed("points"), copy);
  EXPECT_EQ(wrapped.kind, Kind::StagingNotRemoved);
  EXPECT_EQ(wrapped.paths, std::vector<fs::path>{temp.dir() / "facenap-import.sqlite-wal"});
  ASSERT_NE(wrapped.stopped_by, nullptr);
  EXPECT_EQ(wrapped.stopped_by->kind, Kind::TargetChanged);
  EXPECT_EQ(wrapped.stopped_by->subject, "points");

  fs::remove_all(temp.dir() / "facenap-import.sqlite-wal");
  std::ofstream(copy) << "x";
  const auto removed = remove_staged_copy_or_wrap(facenap::FaceNapImportError::target_changed("points"), copy);
  EXPECT_EQ(removed.kind, Kind::TargetChanged);
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace korvane::facenap_import
