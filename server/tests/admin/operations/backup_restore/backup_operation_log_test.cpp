// The backup code's recorder over the operation log: each event name becomes its catalogue
// event with its fields, an unknown name is refused, and an audit action keeps its name.

#include "admin/operations/backup_restore/backup_operation_log.hpp"

#include <gtest/gtest.h>

#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::backup_restore {
namespace {

TEST(BackupOperationLog, RecordsBackupsCheckpointsAndAuditActions) {
  auto [sender, lines] = rt::mpsc::bounded<operation_log::OperationLogLine>(16);
  auto log = std::make_shared<operation_log::OperationLogState>(1, 4, sender, nullptr, std::nullopt);
  auto recorder = backup_operation_log(log);
  ASSERT_TRUE(recorder);
  struct Case {
    std::string name;
    std::vector<EventField> fields;
    bool recorded;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {std::string(kBackupEventName), {EventField::of_text("outcome", "unchanged")}, true,
       R"("level":"info","category":"system","messageKey":"system.database_backup","actor":"","fields":{"outcome":"unchanged"})"},
      {std::string(kCheckpointIncompleteEventName),
       {EventField::of_integer("logFrames", -1), EventField::of_integer("checkpointedFrames", 4)}, true,
       R"("fields":{"checkpointedFrames":4,"logFrames":-1})"},
      {std::string(kCheckpointFailedEventName), {EventField::of_text("error", "database is locked")}, true,
       R"("level":"error","category":"system","messageKey":"system.database_checkpoint_failed")"},
      {"system.something_else", {}, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recorder->record_operation_event(c.name, c.fields), c.recorded) << c.name;
    auto line = lines.try_recv();
    ASSERT_EQ(line.has_value(), c.recorded) << c.name;
    if (line) {
      EXPECT_NE(line->line->find(c.fragment), std::string::npos) << *line->line;
    }
  }
  recorder->record_audit_action("root", kActionBackupManual, kAuditTarget);
  auto audit = lines.try_recv();
  ASSERT_TRUE(audit.has_value());
  EXPECT_NE(audit->line->find(R"("fields":{"action":"database.backup.manual","actor":"root","outcome":"success",)"
                              R"("target":"main.sqlite"})"),
            std::string::npos)
      << *audit->line;
}

}  // namespace
}  // namespace korvane::backup_restore
