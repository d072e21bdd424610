#include "storage/db/statement.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <span>

#include "temp_database.hpp"

namespace korvane::db {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_connection(":memory:", kOpenMainDatabase);
    ASSERT_TRUE(opened.has_value());
    c = std::move(*opened);
    testing::exec(c,
                  "CREATE TABLE t (id, name, data, note);"
                  "INSERT INTO t VALUES (1, 'one', x'0102', NULL);"
                  "INSERT INTO t VALUES ('2', 'two', NULL, 1.5);"
                  "INSERT INTO t VALUES (3, CAST(x'ff' AS TEXT), 'text', NULL);");
  }
  Connection c;
};

TEST_F(StatementTest, StatementTextMustHoldOneStatement) {
  const struct {
    std::string_view sql;
    bool accepted;
  } cases[] = {
      {"SELECT 1; SELECT 2", false},
      {"SELECT 1;", true},
      {"SELECT 1;  \n ", true},
      {"SELECT 1; -- a comment", true},
      {"SELECT 1; /* block */", true},
  };
  for (const auto& tc : cases) {
    auto value = query_single_row(c, tc.sql, {}, read_integer_column);
    if (tc.accepted) {
      EXPECT_TRUE(value.has_value()) << tc.sql;
    } else {
      ASSERT_FALSE(value.has_value()) << tc.sql;
      EXPECT_EQ(value.error().kind, SqliteErrorKind::MultipleStatement);
    }
  }
}

TEST_F(StatementTest, ParameterCountMustMatch) {
  auto one_for_none = query_single_row(c, "SELECT name FROM t WHERE id = 1", {1}, read_text_column);
  ASSERT_FALSE(one_for_none.has_value());
  EXPECT_EQ(one_for_none.error(), SqliteError::parameter_count(1, 0));

  auto none_for_one = query_single_row(c, "SELECT name FROM t WHERE id = ?1", {}, read_text_column);
  ASSERT_FALSE(none_for_one.has_value());
  EXPECT_EQ(none_for_one.error(), SqliteError::parameter_count(0, 1));

  auto three_for_two = execute_statement(c, "UPDATE t SET note = ?1 WHERE id = ?2", {1, 2, 3});
  ASSERT_FALSE(three_for_two.has_value());
  EXPECT_EQ(three_for_two.error(), SqliteError::parameter_count(3, 2));
}

TEST_F(StatementTest, ColumnsAreReadStrictlyByStorageClass) {
  auto by_id = [&](std::int64_t id, auto reader) {
    return query_single_row(c, "SELECT id, name, data, note FROM t WHERE rowid = ?1", {id}, reader);
  };
  // An INTEGER never reads as text, a TEXT never as an integer or a blob, a REAL never as an
  // integer.
  auto text_of_integer = by_id(1, [](const Row& row) { return row.text(0); });
  ASSERT_FALSE(text_of_integer.has_value());
  EXPECT_EQ(text_of_integer.error(), SqliteError::column_type(0, "id", SQLITE_INTEGER));

  auto integer_of_text = by_id(2, [](const Row& row) { return row.integer(0); });
  ASSERT_FALSE(integer_of_text.has_value());
  EXPECT_EQ(integer_of_text.error(), SqliteError::column_type(0, "id", SQLITE_TEXT));
  EXPECT_EQ(integer_of_text.error().to_string(), "Invalid column type TEXT at index: 0, name: id");

  auto blob_of_text = by_id(3, [](const Row& row) { return row.blob(2); });
  ASSERT_FALSE(blob_of_text.has_value());
  EXPECT_EQ(blob_of_text.error().kind, SqliteErrorKind::InvalidColumnType);

  auto integer_of_real = by_id(2, [](const Row& row) { return row.integer(3); });
  ASSERT_FALSE(integer_of_real.has_value());
  EXPECT_EQ(integer_of_real.error().storage_class, SQLITE_FLOAT);

  auto optional_null = by_id(2, [](const Row& row) { return row.optional_blob(2); });
  ASSERT_TRUE(optional_null.has_value());
  EXPECT_FALSE(optional_null->has_value());

  auto optional_blob = by_id(1, [](const Row& row) { return row.optional_blob(2); });
  ASSERT_TRUE(optional_blob.has_value() && optional_blob->has_value());
  EXPECT_EQ(**optional_blob, (Blob{1, 2}));

  // A view of a blob follows the same rules and shows the same bytes while the row is current.
  auto copy_of_view = [](std::expected<std::optional<std::span<const std::uint8_t>>, SqliteError> view)
      -> std::expected<std::optional<Blob>, SqliteError> {
    if (!view) return std::unexpected(view.error());
    if (!*view) return std::optional<Blob>();
    return std::optional<Blob>(Blob((*view)->begin(), (*view)->end()));
  };
  auto viewed = by_id(1, [&](const Row& row) { return copy_of_view(row.optional_blob_view(2)); });
  ASSERT_TRUE(viewed.has_value() && viewed->has_value());
  EXPECT_EQ(**viewed, (Blob{1, 2}));
  auto viewed_null = by_id(2, [&](const Row& row) { return copy_of_view(row.optional_blob_view(2)); });
  ASSERT_TRUE(viewed_null.has_value());
  EXPECT_FALSE(viewed_null->has_value());
  auto view_of_text = by_id(3, [](const Row& row) { return row.blob_view(2); });
  ASSERT_FALSE(view_of_text.has_value());
  EXPECT_EQ(view_of_text.error().kind, SqliteErrorKind::InvalidColumnType);

  auto bad_utf8 = by_id(3, [](const Row& row) { return row.text(1); });
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(bad_utf8.error(), SqliteError::utf8(1));

  auto beyond = by_id(1, [](const Row& row) { return row.integer(4); });
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error(), SqliteError::column_index(4));
}

TEST_F(StatementTest, NoRowAndRowsOfExecutionAreFailures) {
  auto none = query_single_row(c, "SELECT name FROM t WHERE rowid = 99", {}, read_text_column);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, SqliteErrorKind::QueryReturnedNoRows);

  auto rows = execute_statement(c, "SELECT name FROM t");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind, SqliteErrorKind::ExecuteReturnedResults);

  auto changed = execute_statement(c, "UPDATE t SET note = ?1 WHERE rowid <> ?2", {"x", 2});
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, 2);
}

TEST_F(StatementTest, TextsAndBlobsBindWithTheirLength) {
  const std::string with_nul("a\0b", 3);
  const Blob empty;
  auto inserted = execute_statement(c, "INSERT INTO t (id, name, data) VALUES (9, ?1, ?2)",
                                    {with_nul, BlobView{empty}});
  ASSERT_TRUE(inserted.has_value());
  auto read = query_single_row(c, "SELECT length(CAST(name AS BLOB)), typeof(data), length(data) "
                                  "FROM t WHERE id = 9",
                               {}, [](const Row& row) -> std::expected<std::string, SqliteError> {
                                 auto n = row.integer(0);
                                 auto type = row.text(1);
                                 auto m = row.integer(2);
                                 if (!n || !type || !m) return std::unexpected(SqliteError());
                                 return std::to_string(*n) + *type + std::to_string(*m);
                               });
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "3blob0");
}

TEST_F(StatementTest, SqliteFailuresCarryCodeAndMessage) {
  auto failed = execute_statement(c, "INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, SqliteErrorKind::SqliteFailure);
  EXPECT_EQ(failed.error().primary_code, SQLITE_ERROR);
  EXPECT_EQ(failed.error().to_string(), "no such table: missing (code 1)");
  EXPECT_EQ(SqliteError::failure(SQLITE_BUSY, std::nullopt).to_string(),
            "Error code 5: database is locked (code 5)");
}

}  // namespace
}  // namespace korvane::db
