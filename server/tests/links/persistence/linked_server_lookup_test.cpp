#include "links/persistence/linked_server_lookup.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::server_link_persistence {
namespace {

TEST(LinkedServerLookupTest, CachedStatementsAreReused) {
  auto opened = db::open_connection(":memory:", db::kOpenMainDatabase);
  ASSERT_TRUE(opened.has_value());
  db::Connection c = std::move(*opened);
  db::testing::exec(c,
                    "CREATE TABLE linked_servers (hostname TEXT COLLATE NOCASE NOT NULL);"
                    "INSERT INTO linked_servers VALUES ('Hub.Example');");
  EXPECT_TRUE(linked_server_hostname_exists(c, "hub.example").has_value());
  auto missing = linked_server_hostname_exists(c, "other.example");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, db::SqliteErrorKind::QueryReturnedNoRows);
  EXPECT_TRUE(linked_server_hostname_exists(c, "HUB.EXAMPLE").has_value());
}

}  // namespace
}  // namespace korvane::server_link_persistence
