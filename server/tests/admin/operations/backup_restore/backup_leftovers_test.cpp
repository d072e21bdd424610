#include "admin/operations/backup_restore/backup_leftovers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/generation.hpp"
#include "backup_fixture.hpp"

namespace korvane::backup_restore {
namespace {

namespace fs = std::filesystem;
using testing::BackupFixture;
using testing::file_names;
using testing::write_file;

class BackupLeftoversTest : public BackupFixture {
 public:
  std::vector<std::string> sweep() {
    std::vector<std::string> lines;
    remove_backup_leftovers(context.backups_dir, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
  }
};

TEST_F(BackupLeftoversTest, RemovesWhatABackupStoppedPartWayLeftAndNothingElse) {
  auto kept = create_generation(context, kLabelManual);
  ASSERT_TRUE(kept.has_value());
  const fs::path dir = context.backups_dir;
  // What a kill leaves at each step, and files of other names.
  write_file(dir / "main-hourly-1.sqlite.partial", "half a copy");
  write_file(dir / "main-hourly-1.sqlite.partial-journal", "");
  write_file(dir / "main-hourly-2.sqlite", "");
  write_file(dir / "main-hourly-2.sqlite-journal", "");
  write_file(dir / "main-manual-3.sqlite", "not a database at all, just text of some length");
  write_file(generation_manifest_path(dir, "main-manual-3.sqlite"), "{}");
  write_file(dir / "notes.txt", "kept");
  write_file(dir / "other.sqlite", "");

  const auto lines = sweep();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KORVANE_BACKUP_LEFTOVER_REMOVED file=main-hourly-1.sqlite.partial reason=partial",
                       "KORVANE_BACKUP_LEFTOVER_REMOVED file=main-hourly-2.sqlite reason=no-manifest",
                       "KORVANE_BACKUP_LEFTOVER_REMOVED file=main-manual-3.sqlite reason=not-a-database",
                   }));
  EXPECT_EQ(file_names(dir), (std::vector<std::string>{kept->database_file, kept->database_file + ".json", "notes.txt",
                                                       "other.sqlite"}));
  // A second start finds nothing more to do.
  EXPECT_TRUE(sweep().empty());
}

TEST_F(BackupLeftoversTest, AGenerationIsWrittenUnderItsOwnNameOnlyOnceComplete) {
  auto made = create_generation(context, kLabelManual);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(file_names(context.backups_dir), (std::vector<std::string>{made->database_file, made->database_file + ".json"}));
}

}  // namespace
}  // namespace korvane::backup_restore
