#include "storage/db/schema/schema_queries.hpp"

#include "storage/db/maintenance/database_maintenance.hpp"
#include "storage/db/settings_sections.hpp"

#include <gtest/gtest.h>

#include "migration_fixture.hpp"

namespace korvane::db::schema {
namespace {


using SchemaQueriesTest = testing::TwoAccountsDatabaseTest;

TEST_F(SchemaQueriesTest, AbsentRowsAndProbes) {
  auto checksum = migration_checksum_lookup(c, 72);
  ASSERT_FALSE(checksum.has_value());
  EXPECT_EQ(checksum.error().kind, SqliteErrorKind::QueryReturnedNoRows);
  auto recorded = migration_checksum_lookup(c, 3);
  ASSERT_TRUE(recorded.has_value() && recorded->has_value());
  EXPECT_EQ(**recorded, "protocol-locale-v3");

  EXPECT_EQ(table_exists(c, ProbedTable::channel_bans).value_or(false), true);
  EXPECT_EQ(trigger_exists(c, "no_such_trigger").value_or(true), false);
  EXPECT_EQ(count_schema_table(c, CountedTable::user_activity).value_or(-1), 0);

  auto runtime = absent_when_no_row(read_runtime_settings_json(c));
  ASSERT_TRUE(runtime.has_value());
  EXPECT_FALSE(runtime->has_value());

  auto section = read_settings_section_with_revision(c, "log_output");
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->revision, 1);
  EXPECT_EQ(section->json, R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true})");

  auto integrity = run_integrity_check(c);
  ASSERT_TRUE(integrity.has_value());
  EXPECT_EQ(*integrity, "ok");
}

}  // namespace
}  // namespace korvane::db::schema
