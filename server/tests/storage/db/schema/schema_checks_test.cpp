#include "storage/db/schema/schema_checks.hpp"

#include <gtest/gtest.h>

#include "storage/db/schema/migration_names.hpp"
#include "migration_fixture.hpp"

namespace korvane::db::schema {
namespace {

using db::testing::exec;

class SchemaChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_connection(":memory:", kOpenMainDatabase);
    ASSERT_TRUE(opened.has_value());
    c = std::move(*opened);
    exec(c, "CREATE TABLE t (a text NOT NULL DEFAULT '[]', b INTEGER DEFAULT 0, c BLOB);"
            "CREATE INDEX t_ab ON t(a, b);");
  }
  Connection c;
};

TEST_F(SchemaChecksTest, ColumnDefinitions) {
  const struct {
    std::string_view column;
    std::string_view type;
    std::int64_t not_null;
    std::optional<std::string_view> default_value;
    bool passes;
  } cases[] = {
      {"a", "TEXT", 1, "'[]'", true},  // declared in lower case
      {"a", "TEXT", 1, "[]", false},   // the quotes belong to the stored default
      {"a", "TEXTS", 1, "'[]'", false},
      {"a", "TEXT", 0, "'[]'", false},
      {"b", "INTEGER", 0, "0", true},
      {"b", "INTEGER", 0, std::nullopt, false},
      {"c", "BLOB", 0, std::nullopt, true},
      {"c", "BLOB", 0, "''", false},
      {"d", "TEXT", 0, std::nullopt, false},  // no such column
  };
  for (const auto& tc : cases) {
    auto checked = check_column_definition(c, "t", tc.column, tc.type, tc.not_null, tc.default_value);
    EXPECT_EQ(checked.has_value(), tc.passes) << tc.column << " " << tc.type;
    if (!checked) {
      EXPECT_EQ(checked.error().kind(), StoreErrorKind::InvalidSchema);
    }
  }
}

TEST_F(SchemaChecksTest, ColumnListIsExactWhileRequiredColumnsAllowExtras) {
  const TableColumn two[] = {{"a", "text", 1, 0}, {"b", "INTEGER", 0, 0}};
  EXPECT_FALSE(check_column_list(c, "t", two).has_value());
  EXPECT_TRUE(require_table_columns(c, "t", {"b", "a"}).has_value());
  EXPECT_FALSE(require_table_columns(c, "t", {"a", "z"}).has_value());
  auto absent = require_table_columns(c, "missing", {});
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().kind(), StoreErrorKind::InvalidSchema);
  auto has = table_has_column(c, "missing", "a");
  ASSERT_TRUE(has.has_value());
  EXPECT_FALSE(*has);
}

TEST_F(SchemaChecksTest, IndexColumnsInIndexOrder) {
  auto columns = read_index_columns(c, "t_ab");
  ASSERT_TRUE(columns.has_value());
  EXPECT_EQ(*columns, (std::vector<IndexColumn>{{0, "a"}, {1, "b"}}));
  auto none = read_index_columns(c, "no_such_index");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(SchemaChecksTest, StoredStatementIsComparedByteForByte) {
  EXPECT_TRUE(check_stored_statement(c, SchemaObject::index, "t_ab",
                                     {"CREATE INDEX other", "CREATE INDEX t_ab ON t(a, b)"})
                  .has_value());
  EXPECT_FALSE(
      check_stored_statement(c, SchemaObject::index, "t_ab", {"CREATE INDEX t_ab ON t(a,b)"})
          .has_value());
  EXPECT_FALSE(check_stored_statement(c, SchemaObject::table, "t_ab", {"CREATE INDEX t_ab ON t(a, b)"})
                   .has_value());
}

TEST_F(SchemaChecksTest, RecordedMigrations) {
  exec(c, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT "
          "NULL, checksum TEXT NOT NULL)");
  EXPECT_TRUE(check_recorded_migrations(c).has_value());  // level 0, no rows
  const struct {
    std::string_view rows;
    std::int64_t user_version;
    std::optional<StoreErrorKind> failure;
  } cases[] = {
      {"(1, 0, 'foundation-v1'), (2, 0, 'app-settings-v2'), (3, 0, 'protocol-locale-v3')", 3,
       std::nullopt},
      {"(1, 0, 'foundation-v1'), (2, 0, 'app-settings-v2'), (4, 0, 'registered-channels-v4')", 3,
       StoreErrorKind::InvalidSchema},
      {"(1, 0, 'foundation-v1'), (2, 0, 'app-settings-v2'), (3, 0, 'login-policy-v7')", 3,
       StoreErrorKind::InvalidSchema},
      {"(1, 0, 'foundation-v1')", 2, StoreErrorKind::InvalidSchema},
      {"(1, 0, 'foundation-v1')", 72, StoreErrorKind::UnsupportedMigration},
  };
  for (const auto& tc : cases) {
    exec(c, "DELETE FROM schema_migrations");
    exec(c, std::string("INSERT INTO schema_migrations VALUES ") + std::string(tc.rows));
    exec(c, "PRAGMA user_version = " + std::to_string(tc.user_version));
    auto checked = check_recorded_migrations(c);
    ASSERT_EQ(checked.has_value(), !tc.failure) << tc.rows;
    if (tc.failure) {
      EXPECT_EQ(checked.error().kind(), *tc.failure) << tc.rows;
    }
  }
}

TEST_F(SchemaChecksTest, ForeignKeyIntegrity) {
  exec(c, "CREATE TABLE parent (id PRIMARY KEY); CREATE TABLE child (p REFERENCES parent(id));");
  EXPECT_TRUE(check_foreign_key_integrity(c).has_value());
  exec(c, "INSERT INTO child VALUES (7)");  // foreign keys are off on this connection
  auto checked = check_foreign_key_integrity(c);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind(), StoreErrorKind::InvalidSchema);
}

}  // namespace
}  // namespace korvane::db::schema
