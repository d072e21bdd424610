#include "storage/accounts/link_sync/account_change_order_rows.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../account_test_fixture.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;

class AccountChangeOrderRowsTest : public AccountStoreTest {};

// The store keeps the greatest order it was given for each account and part, whatever order the
// writes reached it in: the time first, then the server name in byte order.
TEST_F(AccountChangeOrderRowsTest, KeepsTheGreatestOrderOfEachAccountAndPart) {
  struct Write {
    AccountOrderPart part;
    StoredAccountOrder order;
  };
  const std::vector<Write> writes = {
      {AccountOrderPart::Level, {"zed", 2000, "beta"}},
      {AccountOrderPart::Level, {"zed", 1000, "zeta"}},   // an earlier time loses whatever the name
      {AccountOrderPart::Level, {"zed", 2000, "Gamma"}},  // "G" sorts before "b" in byte order
      {AccountOrderPart::Level, {"zed", 2000, "gamma"}},  // a later name at the same time wins
      {AccountOrderPart::Password, {"zed", 500, "alpha"}},  // another part stands on its own
      {AccountOrderPart::Level, {"amy", 10, "alpha"}},
      {AccountOrderPart::Level, {"amy", 10, "alpha"}},  // the same order again changes nothing
  };
  for (const Write& write : writes) ASSERT_TRUE(keep_account_order(db(), write.part, write.order).has_value());

  const auto levels = read_account_orders(db(), AccountOrderPart::Level);
  ASSERT_TRUE(levels.has_value());
  ASSERT_EQ(levels->size(), 2U);
  EXPECT_EQ((*levels)[0].name_key, "amy");
  EXPECT_EQ((*levels)[0].millis, 10);
  EXPECT_EQ((*levels)[1].name_key, "zed");
  EXPECT_EQ((*levels)[1].millis, 2000);
  EXPECT_EQ((*levels)[1].server, "gamma");
  const auto passwords = read_account_orders(db(), AccountOrderPart::Password);
  ASSERT_TRUE(passwords.has_value());
  ASSERT_EQ(passwords->size(), 1U);
  EXPECT_EQ((*passwords)[0].server, "alpha");
}

TEST_F(AccountChangeOrderRowsTest, RefusesAnOrderWithoutAServerOrBeforeTheEpoch) {
  EXPECT_FALSE(keep_account_order(db(), AccountOrderPart::Level, {"zed", 1, ""}).has_value());
  EXPECT_FALSE(keep_account_order(db(), AccountOrderPart::Level, {"zed", -1, "beta"}).has_value());
  const auto levels = read_account_orders(db(), AccountOrderPart::Level);
  ASSERT_TRUE(levels.has_value());
  EXPECT_TRUE(levels->empty());
}

}  // namespace
}  // namespace korvane::accounts
