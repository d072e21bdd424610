#include "persistence/present_account_rows.hpp"

#include <gtest/gtest.h>

#include "persistence/open_main_database.hpp"
#include "registered_users_fixture.hpp"
#include "temp_database.hpp"

namespace korvane::persistence {
namespace {

using testing::TempDatabase;

TEST(PresentAccountRows, ListsOnlyPresentAccounts) {
  TempDatabase temp;
  ASSERT_TRUE(open_main_database(temp.path()).has_value());
  Connection c = temp.connect();
  testing::insert_account(c, {.id_byte = 1, .username = "Alice", .level = 2});
  testing::insert_account(c, {.id_byte = 2, .username = "Gone", .present = false});
  testing::insert_account(c, {.id_byte = 3, .username = "ÉCOLE", .level = 0});
  auto rows = read_present_accounts(c);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (PresentAccountRow{"alice", "Alice", 2}));
  EXPECT_EQ((*rows)[1], (PresentAccountRow{"école", "ÉCOLE", 0}));
}

TEST(PresentAccountRows, FirstUnconvertibleRowEndsTheRead) {
  TempDatabase temp;
  ASSERT_TRUE(open_main_database(temp.path()).has_value());
  Connection c = temp.connect();
  testing::insert_account(c, {.id_byte = 1, .username = "Alice"});
  // A BLOB where the name belongs: the read fails with the column's type error.
  testing::exec(c, "UPDATE users SET username = x'00ff'");
  auto rows = read_present_accounts(c);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind, SqliteErrorKind::InvalidColumnType);
  EXPECT_EQ(rows.error().column, 1);
}

}  // namespace
}  // namespace korvane::persistence
