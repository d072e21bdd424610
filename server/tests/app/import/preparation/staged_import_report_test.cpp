// The start's report of a staged import: one line for each outcome, one audit event for a
// failure, and none (with the start stopped) when the failed swap could not be undone.

#include "app/import/preparation/staged_import_report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/import/review/import_error_document.hpp"
#include "data_roots/scratch_dir.hpp"
#include "storage/audit/audit_events.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::import_preparation {
namespace {

using facenap_review::AdminImportError;

std::int64_t import_events(const std::filesystem::path& root) {
  auto database = db::schema::open_main_database(root / "main.sqlite").value();
  auto connection = database.reader().value();
  return db::query_single_row(connection.connection(),
                              "SELECT count(*) FROM audit_events WHERE action = 'admin.import.facenap'", {},
                              db::read_integer_column)
      .value();
}

TEST(StagedImportReport, EachOutcome) {
  const auto unrecoverable = AdminImportError::of_import(facenap::FaceNapImportError::swap_unrecoverable(
      "rename failed", "backups/pre-import-1.sqlite", std::nullopt, std::nullopt));
  const std::string unrecoverable_document = facenap_review::import_error_document(unrecoverable);
  struct Case {
    const char* name;
    StagedImportOutcome outcome;
    std::string line;
    bool stop;
    std::int64_t events;
  };
  const std::vector<Case> cases = {
      {"nothing staged", NothingStaged{}, "", false, 0},
      {"not applied", StagedNotApplied{}, "KORVANE_FACENAP_IMPORT_NOT_APPLIED reason=changed\n", false, 0},
      {"applied", StagedApplied{"/data/backups/pre-import-1.sqlite"},
       "KORVANE_FACENAP_IMPORT_APPLIED backup_file=/data/backups/pre-import-1.sqlite\n", false, 0},
      {"failed", AdminImportError::of(facenap_review::AdminImportErrorKind::RequestFormat),
       "KORVANE_FACENAP_IMPORT_FAILED report={\"error\":\"request-format\"}\n", false, 1},
      {"failed in a swap that could not be undone", unrecoverable,
       "KORVANE_FACENAP_IMPORT_FAILED report=" + unrecoverable_document + "\n", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_helpers::ScratchDir root;
    ASSERT_TRUE(db::schema::open_main_database(root / "main.sqlite").has_value());
    std::ostringstream diagnostics;
    EXPECT_EQ(report_staged_import_outcome(c.outcome, root.path(), diagnostics), c.stop);
    EXPECT_EQ(diagnostics.str(), c.line);
    EXPECT_EQ(import_events(root.path()), c.events);
  }
}

TEST(StagedImportReport, TheFailureIsRecordedWithItsDocument) {
  test_helpers::ScratchDir root;
  const auto error = AdminImportError::unknown_channel("#Bar");
  std::ostringstream diagnostics;
  EXPECT_FALSE(report_staged_import_outcome(error, root.path(), diagnostics));
  auto database = db::schema::open_main_database(root / "main.sqlite").value();
  auto connection = database.reader().value();
  const auto last = audit::read_last_import_outcome(connection.connection()).value();
  EXPECT_EQ(last.outcome, "failure");
  EXPECT_EQ(last.details_json, R"({"error":{"channel":"#Bar","error":"unknown-channel"}})");
  const auto actor = db::query_single_row(connection.connection(),
                                          "SELECT actor || ' ' || target FROM audit_events ORDER BY id DESC LIMIT 1",
                                          {}, [](const db::Row& row) { return row.text(0); });
  EXPECT_EQ(actor.value(), "facenap-import facenap");
}

TEST(StagedImportReport, AFailureThatCannotBeRecordedIsSaidAndTheStartGoesOn) {
  test_helpers::ScratchDir scratch;
  const std::filesystem::path not_a_root = scratch / "file";
  std::ofstream(not_a_root) << "x";
  std::ostringstream diagnostics;
  EXPECT_FALSE(report_staged_import_outcome(AdminImportError::of(facenap_review::AdminImportErrorKind::RequestIo),
                                            not_a_root, diagnostics));
  const std::string text = diagnostics.str();
  EXPECT_TRUE(text.starts_with("KORVANE_FACENAP_IMPORT_FAILED report={\"error\":\"request-io\"}\n"
                               "KORVANE_FACENAP_IMPORT_FAILURE_NOT_RECORDED error="))
      << text;
}

}  // namespace
}  // namespace korvane::import_preparation
