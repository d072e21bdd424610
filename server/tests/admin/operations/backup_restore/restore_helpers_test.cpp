// The small helpers the restore swap and the import's staged copy share: the fixed texts of
// BackupError, the outcome text of a swap that could not be cleaned up, and the listing of a
// database's files.

#include <fstream>
#include <system_error>

#include <unistd.h>

#include <gtest/gtest.h>

#include "admin/operations/backup_restore/backup_error.hpp"
#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/staged_restore.hpp"
#include "../../../storage/db/temp_database.hpp"

namespace korvane::backup_restore {
namespace {

namespace fs = std::filesystem;

TEST(BackupErrorText, EachVariantShowsItsLineAndNothingOfTheCause) {
  struct Case {
    BackupError error;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {BackupError::io(std::make_error_code(std::errc::permission_denied)), "backup io failed"},
      {BackupError::io(std::make_error_code(std::errc::no_space_on_device)), "backup io failed"},
      {BackupError::manifest("unexpected end"), "backup manifest failed"},
      {BackupError::invalid_input(), "backup input is invalid"},
      {BackupError::checkpoint_blocked(), "backup checkpoint was blocked by an open connection"},
      {{BackupErrorKind::Sqlite, "disk I/O error"}, "backup sqlite failed"},
      {{BackupErrorKind::Persistence, "busy"}, "backup persistence failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text) << c.error.cause;
}

TEST(RestoreFailureText, NamesTheReplacementAndTheCleanUp) {
  EXPECT_EQ(restore_failure_text("database schema is not current",
                                 BackupError::io(std::make_error_code(std::errc::io_error))),
            "replacement failed: database schema is not current; cleanup failed: backup io failed");
}

TEST(ListDatabaseFiles, ListsWhatIsThereInFamilyOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // suffixes of the file created
    bool dangling_link = false;        // the -wal member as a link to nothing
    std::vector<std::string> listed;   // suffixes expected
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false, {}},
      {"the file alone", {""}, false, {""}},
      {"every member", {"-journal", "-shm", "-wal", ""}, false, {"", "-wal", "-shm", "-journal"}},
      {"companions without the file", {"-shm"}, false, {"-shm"}},
      {"a dangling link counts", {}, true, {"-wal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const db::testing::TempDatabase temp;
    const fs::path base = temp.dir() / "copy.sqlite";
    for (const std::string& suffix : c.present) std::ofstream(with_suffix(base, suffix)) << "x";
    if (c.dangling_link) fs::create_symlink(temp.dir() / "gone", with_suffix(base, "-wal"));
    auto listed = list_database_files(base);
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    std::vector<fs::path> expected;
    for (const std::string& suffix : c.listed) expected.push_back(with_suffix(base, suffix));
    EXPECT_EQ(*listed, expected);
  }
}

TEST(ListDatabaseFiles, AFolderThatCannotBeSearchedIsAnError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const db::testing::TempDatabase temp;
  const fs::path closed = temp.dir() / "closed";
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms::none);
  const auto listed = list_database_files(closed / "copy.sqlite");
  fs::permissions(closed, fs::perms::owner_all);
  EXPECT_FALSE(listed.has_value());
}

}  // namespace
}  // namespace korvane::backup_restore
