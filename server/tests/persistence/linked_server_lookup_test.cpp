#include "persistence/linked_server_lookup.hpp"

#include <gtest/gtest.h>

#include "persistence/sqlite_connection.hpp"
#include "persistence/statement.hpp"
#include "temp_database.hpp"

namespace korvane::persistence {
namespace {

TEST(LinkedServerLookupTest, CachedStatementsAreReused) {
  auto opened = open_connection(":memory:", kOpenMainDatabase);
  ASSERT_TRUE(opened.has_value());
  Connection c = std::move(*opened);
  testing::exec(c,
                "CREATE TABLE linked_servers (hostname TEXT COLLATE NOCASE NOT NULL);"
                "INSERT INTO linked_servers VALUES ('Hub.Example');");
  EXPECT_TRUE(linked_server_hostname_exists(c, "hub.example").has_value());
  auto missing = linked_server_hostname_exists(c, "other.example");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, SqliteErrorKind::QueryReturnedNoRows);
  EXPECT_TRUE(linked_server_hostname_exists(c, "HUB.EXAMPLE").has_value());
}

}  // namespace
}  // namespace korvane::persistence
