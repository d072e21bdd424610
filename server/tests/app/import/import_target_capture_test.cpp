#include "app/import/import_target_capture.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_import {
namespace {

using db::testing::TempDatabase;
using facenap::FaceNapImportErrorKind;

TEST(ImportTargetCapture, AFreshDatabaseGivesTheDefaultsWithoutServerSettings) {
  TempDatabase temp;
  const db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  const auto snapshot = read_import_target_snapshot(database);
  ASSERT_TRUE(snapshot.has_value()) << facenap::display_import_error(snapshot.error());
  EXPECT_FALSE(snapshot->server_settings.has_value());
  EXPECT_EQ(*snapshot, import_target::default_import_target_snapshot());
}

TEST(ImportTargetCapture, KeepsTheStoredValuesButNoRevisions) {
  TempDatabase temp;
  const db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  {
    auto connection = temp.connect();
    db::testing::exec(connection,
                      "UPDATE app_settings SET revision = 7, json_value = json_set(json_value, '$.initialGrant', 55) "
                      "WHERE section = 'points'");
    db::testing::exec(connection,
                      "UPDATE app_settings SET revision = 3, json_value = json_set(json_value, '$.searchRequests', "
                      "json('false')) WHERE section = 'log_output'");
    db::testing::exec(connection, "INSERT INTO user_id_deny_entries (sort_order, fragment_text) VALUES (0, 'bot')");
  }
  const auto snapshot = read_import_target_snapshot(database);
  ASSERT_TRUE(snapshot.has_value()) << facenap::display_import_error(snapshot.error());
  EXPECT_EQ(snapshot->point_settings.initial_grant, 55);
  EXPECT_FALSE(snapshot->search_requests);
  EXPECT_EQ(snapshot->user_id_blacklist_fragments, std::vector<std::string>{"bot"});
}

TEST(ImportTargetCapture, AFailedReadIsTheImportErrorOfItsStep) {
  struct Case {
    const char* name;
    const char* breakage;
    FaceNapImportErrorKind kind;
    const char* id;
  };
  const std::vector<Case> cases = {
      {"log output unreadable", "DELETE FROM app_settings WHERE section = 'log_output'", FaceNapImportErrorKind::LogSettings,
       "log-settings"},
      {"a lone settings section", "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) "
                                  "VALUES ('server_identity', 1, '{}', '2026-01-01T00:00:00.000Z', 'test')",
       FaceNapImportErrorKind::Settings, "settings"},
      {"no channel policy row", "DELETE FROM channel_runtime_policy", FaceNapImportErrorKind::Channels, "channels"},
      {"no points row", "DELETE FROM app_settings WHERE section = 'points'", FaceNapImportErrorKind::Points, "points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDatabase temp;
    const db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
    {
      auto connection = temp.connect();
      db::testing::exec(connection, c.breakage);
    }
    const auto snapshot = read_import_target_snapshot(database);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().kind, c.kind);
    EXPECT_EQ(facenap::import_error_id(snapshot.error()), c.id);
  }
}

}  // namespace
}  // namespace korvane::facenap_import
