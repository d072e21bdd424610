#include "admin/operations/backup_restore/interrupted_swap.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/generation.hpp"
#include "admin/operations/backup_restore/staged_restore.hpp"
#include "backup_fixture.hpp"

namespace korvane::backup_restore {
namespace {

namespace fs = std::filesystem;
using testing::BackupFixture;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kUndoWithStaged =
    "; to undo the swap move state/main-before-restore.sqlite back to main.sqlite: the next start then swaps the "
    "staged database in again, unless state/pending-restore.sqlite is first moved out of the data root to keep the "
    "earlier data";

class InterruptedSwapTest : public BackupFixture {
 public:
  // A standalone copy of main.sqlite, as a swap moves it aside or a restore stages it.
  fs::path standalone_copy(const fs::path& to) {
    auto manifest = create_generation(context, kLabelManual);
    EXPECT_TRUE(manifest.has_value());
    fs::create_directories(to.parent_path());
    fs::copy_file(context.backups_dir / manifest->database_file, to, fs::copy_options::overwrite_existing);
    return to;
  }
  fs::path state(std::string_view name) const { return root() / "state" / name; }
  std::vector<std::string> file_names_in_state() const { return testing::file_names(root() / "state"); }
  fs::path main_path() const { return root() / "main.sqlite"; }
  void remove_main() {
    database.close_idle_connections();
    discard_database_family(main_path());
  }
};

// main.sqlite gone with a database staged: the refusal names what is there, whole or not, and the
// move that puts the earlier database back; every file stays where it was.
TEST_F(InterruptedSwapTest, AMissingMainDatabaseIsToldWithItsFilesAndTheMoveThatUndoesTheSwap) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string words;
  };
  const fs::path earlier = standalone_copy(root() / "earlier.sqlite");
  remove_main();
  const std::vector<Case> cases = {
      {"moved aside as the swap does",
       [&] { fs::copy_file(earlier, state("main-before-restore.sqlite")); },
       "; a swap stopped after it moved main.sqlite aside: the earlier database is whole at "
       "state/main-before-restore.sqlite, and the staged one is whole at state/pending-restore.sqlite" +
           std::string(kUndoWithStaged)},
      {"moved aside with its write-ahead log",
       [&] {
         fs::copy_file(earlier, state("main-before-restore.sqlite"));
         write_file(state("main-before-restore.sqlite-wal"), "");
       },
       "; a swap stopped after it moved main.sqlite aside: the earlier database is at "
       "state/main-before-restore.sqlite with state/main-before-restore.sqlite-wal, and the staged one is whole at "
       "state/pending-restore.sqlite; to undo the swap move state/main-before-restore.sqlite back to main.sqlite, "
       "state/main-before-restore.sqlite-wal back to main.sqlite-wal: the next start then swaps the staged database "
       "in again, unless state/pending-restore.sqlite is first moved out of the data root to keep the earlier data"},
      {"a moved-aside file that is no database",
       [&] { write_file(state("main-before-restore.sqlite"), std::string(4096, 'x')); },
       "; a swap stopped after it moved main.sqlite aside: the earlier database is at "
       "state/main-before-restore.sqlite but does not read as whole (backup input is invalid), and the staged one is "
       "whole at state/pending-restore.sqlite" +
           std::string(kUndoWithStaged)},
      {"nothing moved aside", [] {},
       "; no earlier database is kept in state/, and the staged one is whole at state/pending-restore.sqlite: move it "
       "to main.sqlite to start with it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / "state");
    fs::create_directories(root() / "state");
    fs::copy_file(earlier, pending_restore_path(root()));
    c.arrange();
    const auto before = file_names_in_state();

    const auto applied = apply_pending_restore(root());
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), (RestoreApplyError{RestoreApplyErrorKind::Unrecoverable,
                                                  std::string(kMainDatabaseMissing) + c.words}));
    EXPECT_TRUE(describe_restore_outcome(applied).exit_with_failure);
    EXPECT_EQ(file_names_in_state(), before);
    EXPECT_FALSE(fs::exists(main_path()));
  }
}

// With nothing staged, a moved-aside copy and no main.sqlite stop the start instead of letting it
// make an empty database; beside a whole main.sqlite the copy is only told.
TEST_F(InterruptedSwapTest, ACopyMovedAsideWithoutMainStopsTheStart) {
  standalone_copy(state("main-before-restore.sqlite"));
  const auto beside = find_rollback_copy_left(root());
  ASSERT_TRUE(beside.has_value());
  EXPECT_FALSE(beside->stop);
  EXPECT_TRUE(beside->event.has_value());

  remove_main();
  const auto alone = find_rollback_copy_left(root());
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(alone->stop);
  EXPECT_FALSE(alone->event.has_value());
  EXPECT_EQ(alone->line,
            "KORVANE_MAIN_RESTORE_UNRECOVERABLE error=current main database is missing; a swap stopped after it moved "
            "main.sqlite aside: the earlier database is whole at state/main-before-restore.sqlite; to undo the swap "
            "move state/main-before-restore.sqlite back to main.sqlite");
}

// The start applies a database an import staged and marked as any staged database, and says so
// in a line and an event of its own; the mark goes once nothing staged is left to apply.
TEST_F(InterruptedSwapTest, TheStartTellsOfAnImportStagedByACommandThatDidNotReportItsEnd) {
  struct Case {
    const char* name;
    bool staged;
    std::string mark;  // the mark's text; empty for none
    bool spoiled;      // a -wal file beside the staged database: the swap is not made
    std::vector<std::string> lines;
    std::optional<std::string> event_backup;
    bool mark_stays;
  };
  const std::string applied = "KORVANE_MAIN_RESTORE_APPLIED restart_generation=new";
  const auto unreported = [](std::string_view backup) {
    return "KORVANE_FACENAP_IMPORT_APPLIED_UNREPORTED backup_file=" + std::string(backup) +
           " an import whose command stopped before it reported its end had staged state/pending-restore.sqlite; it "
           "is now main.sqlite, and the earlier database is kept as backups/" +
           std::string(backup);
  };
  const std::vector<Case> cases = {
      {"marked", true, "backup_file=main-pre-import-7.sqlite\n", false,
       {applied, unreported("main-pre-import-7.sqlite")}, "main-pre-import-7.sqlite", false},
      {"not marked: a restore", true, "", false, {applied}, std::nullopt, false},
      {"marked, nothing staged any more", false, "backup_file=main-pre-import-7.sqlite\n", false, {}, std::nullopt,
       false},
      {"marked, the swap refused", true, "backup_file=main-pre-import-7.sqlite\n", true,
       {"KORVANE_MAIN_RESTORE_DEGRADED error=pending restore is not a standalone SQLite database"}, std::nullopt, true},
      {"a mark whose name is no file name", true, "backup_file=../../etc/passwd\n", false,
       {applied, unreported("unknown")}, "unknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    discard_database_family(pending_restore_path(root()));
    if (c.staged) standalone_copy(pending_restore_path(root()));
    if (c.spoiled) write_file(with_suffix(pending_restore_path(root()), "-wal"), "x");
    if (!c.mark.empty()) write_file(state(kImportSwapMarkName), c.mark);
    database.close_idle_connections();

    const PendingRestoreStart start = start_pending_restore(root());
    EXPECT_EQ(start.lines, c.lines);
    EXPECT_FALSE(start.exit_with_failure);
    EXPECT_EQ(start.event.has_value(), c.event_backup.has_value());
    if (start.event && c.event_backup) {
      EXPECT_EQ(start.event->backup_file, *c.event_backup);
    }
    EXPECT_EQ(fs::exists(state(kImportSwapMarkName)), c.mark_stays);
    fs::remove(state(kImportSwapMarkName));
  }
}

// A restore staged over a database an import marked is a restore: the mark goes with the old one.
TEST_F(InterruptedSwapTest, AStagedRestoreTakesTheMarkOfTheImportItReplaces) {
  standalone_copy(pending_restore_path(root()));
  ASSERT_TRUE(write_import_swap_mark(root(), "main-pre-import-7.sqlite").has_value());
  EXPECT_EQ(read_import_swap_mark(root()), "main-pre-import-7.sqlite");
  const auto source = standalone_copy(root() / "candidate.sqlite");
  const auto lock = acquire_staging_lock();
  ASSERT_TRUE(stage_restore(context, source, "alice", lock).has_value());
  EXPECT_EQ(read_import_swap_mark(root()), std::nullopt);
}

}  // namespace
}  // namespace korvane::backup_restore
