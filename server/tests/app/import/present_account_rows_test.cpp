#include "app/import/present_account_rows.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "../../admin/operations/registered_users/registered_users_fixture.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_import {
namespace {

using db::testing::TempDatabase;

TEST(PresentAccountRows, ListsOnlyPresentAccounts) {
  TempDatabase temp;
  ASSERT_TRUE(db::schema::open_main_database(temp.path()).has_value());
  db::Connection c = temp.connect();
  registered_users::testing::insert_account(c, {.id_byte = 1, .username = "Alice", .level = 2});
  registered_users::testing::insert_account(c,
                                            {.id_byte = 2, .username = "Gone", .present = false});
  registered_users::testing::insert_account(c, {.id_byte = 3, .username = "ÉCOLE", .level = 0});
  auto rows = read_present_accounts(c);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (PresentAccountRow{"alice", "Alice", 2}));
  EXPECT_EQ((*rows)[1], (PresentAccountRow{"école", "ÉCOLE", 0}));
}

TEST(PresentAccountRows, FirstUnconvertibleRowEndsTheRead) {
  TempDatabase temp;
  ASSERT_TRUE(db::schema::open_main_database(temp.path()).has_value());
  db::Connection c = temp.connect();
  registered_users::testing::insert_account(c, {.id_byte = 1, .username = "Alice"});
  // A BLOB where the name belongs: the read fails with the column's type error.
  db::testing::exec(c, "UPDATE users SET username = x'00ff'");
  auto rows = read_present_accounts(c);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind, db::SqliteErrorKind::InvalidColumnType);
  EXPECT_EQ(rows.error().column, 1);
}

}  // namespace
}  // namespace korvane::facenap_import
