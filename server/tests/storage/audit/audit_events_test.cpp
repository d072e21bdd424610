// The audit table's writer and vocabularies, and the change counters of admin_read_revisions.

#include "storage/audit/audit_events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>

#include "../db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::audit {
namespace {

using db::testing::TempDatabase;

class AuditEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(*opened);
  }

  TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
};

TEST(AuditVocabulary, ActionAndOutcomeTexts) {
  std::set<std::string_view> texts;
  for (std::size_t i = 0; i < kAuditActionCount; ++i) {
    texts.insert(audit_action_text(static_cast<AuditAction>(i)));
  }
  EXPECT_EQ(texts.size(), kAuditActionCount);
  EXPECT_EQ(audit_action_text(AuditAction::AdminAccessUpdate), "admin.access.update");
  EXPECT_EQ(audit_action_text(AuditAction::AuthenticationLoginUnregisteredRejected),
            "authentication.login.unregistered_rejected");
  EXPECT_EQ(audit_action_text(AuditAction::AuthenticationPasswordReissueConsumed),
            "authentication.password.reissue.consumed");
  EXPECT_EQ(audit_action_text(AuditAction::AdminFacenapCompatUpdate),
            "admin.facenap_compat.update");
  EXPECT_EQ(audit_outcome_text(AuditOutcome::Success), "success");
  EXPECT_EQ(audit_outcome_text(AuditOutcome::Applied), "applied");
  EXPECT_EQ(audit_outcome_text(AuditOutcome::Rejected), "rejected");
  EXPECT_EQ(audit_outcome_text(AuditOutcome::Failure), "failure");
}

TEST_F(AuditEventsTest, WritesOneStampedRowPerCall) {
  ASSERT_TRUE(record_audit_event(*database_, "command-line", AuditAction::ServerRestart,
                                 "server", AuditOutcome::Applied, R"({"reason":"x"})"));
  ASSERT_TRUE(record_audit_event(*database_, "admin", AuditAction::AdminImportFacenap,
                                 "users", AuditOutcome::Failure, "{}"));
  db::Connection c = temp_.connect();
  struct Stored {
    std::int64_t id;
    std::string occurred_at, actor, action, target, outcome, details;
  };
  auto rows = db::query_rows(
      c,
      "SELECT id, occurred_at, actor, action, target, outcome, details_json FROM audit_events "
      "ORDER BY id",
      {}, [](const db::Row& row) -> std::expected<Stored, db::SqliteError> {
        return Stored{*row.integer(0), *row.text(1), *row.text(2), *row.text(3),
                      *row.text(4),    *row.text(5), *row.text(6)};
      });
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match((*rows)[0].occurred_at, stamp)) << (*rows)[0].occurred_at;
  EXPECT_LT((*rows)[0].id, (*rows)[1].id);
  EXPECT_EQ((*rows)[0].actor, "command-line");
  EXPECT_EQ((*rows)[0].action, "server.restart");
  EXPECT_EQ((*rows)[0].target, "server");
  EXPECT_EQ((*rows)[0].outcome, "applied");
  EXPECT_EQ((*rows)[0].details, R"({"reason":"x"})");
  EXPECT_EQ((*rows)[1].action, "admin.import.facenap");
  EXPECT_EQ((*rows)[1].outcome, "failure");
}

TEST_F(AuditEventsTest, DetailsMustBeAJsonObject) {
  for (std::string_view details : {"[]", "\"text\"", "not json", "1"}) {
    auto written = record_audit_event(*database_, "a", AuditAction::ServerReboot, "t",
                                      AuditOutcome::Success, details);
    ASSERT_FALSE(written.has_value()) << details;
    EXPECT_EQ(written.error().kind(), db::StoreErrorKind::Storage);
  }
  db::Connection c = temp_.connect();
  EXPECT_EQ(db::testing::count(c, "SELECT COUNT(*) FROM audit_events"), 0);
}

TEST_F(AuditEventsTest, RevisionsFollowUserChangesOnly) {
  auto before = read_admin_read_revisions(*database_);
  ASSERT_TRUE(before.has_value()) << before.error().debug_string();

  db::Connection c = temp_.connect();
  db::testing::exec(
      c,
      "INSERT INTO users (id, username, username_key, username_key_version, "
      "password_hash, password_kind, level, enabled, created_at, updated_at, "
      "created_by) VALUES (zeroblob(16), 'a', 'a', 1, 'h', 'normal', 1, 1, 0, 0, 't')");
  auto inserted = read_admin_read_revisions(*database_);
  db::testing::exec(c, "DELETE FROM users");
  auto deleted = read_admin_read_revisions(*database_);
  ASSERT_TRUE(inserted && deleted);
  EXPECT_GT(inserted->users, before->users);
  EXPECT_GT(deleted->users, inserted->users);
  EXPECT_EQ(deleted->bans, before->bans);

  auto users = read_admin_read_revision(c, "users");
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ(*users, deleted->users);
  auto linked = read_admin_read_revision(c, kLinkedServersReadScope);
  EXPECT_TRUE(linked.has_value());
}

TEST_F(AuditEventsTest, AMissingRevisionRowIsStorage) {
  db::Connection c = temp_.connect();
  auto unknown = read_admin_read_revision(c, "channels");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), db::StoreErrorKind::Storage);

  db::testing::exec(c, "DELETE FROM admin_read_revisions WHERE scope = 'bans'");
  auto both = read_admin_read_revisions(*database_);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().kind(), db::StoreErrorKind::Storage);
}

TEST_F(AuditEventsTest, TheLastImportOutcomeIsTheNewestImportRowWhateverItsOutcome) {
  db::Connection c = temp_.connect();
  auto none = read_last_import_outcome(c);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, db::SqliteErrorKind::QueryReturnedNoRows);

  ASSERT_TRUE(record_audit_event(*database_, "admin", AuditAction::AdminImportFacenap, "facenap",
                                 AuditOutcome::Success, R"({"n":1})"));
  ASSERT_TRUE(record_audit_event(*database_, "facenap-import", AuditAction::AdminImportFacenap, "facenap",
                                 AuditOutcome::Failure, R"({"n":2})"));
  // A newer row of another action does not count.
  ASSERT_TRUE(record_audit_event(*database_, "admin", AuditAction::ServerRestart, "server",
                                 AuditOutcome::Applied, R"({"n":3})"));
  auto last = read_last_import_outcome(c);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->outcome, "failure");
  EXPECT_EQ(last->details_json, R"({"n":2})");
  EXPECT_FALSE(last->occurred_at.empty());
}

}  // namespace
}  // namespace korvane::audit
