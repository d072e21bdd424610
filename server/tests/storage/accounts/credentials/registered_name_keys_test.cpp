#include "storage/accounts/credentials/registered_name_keys.hpp"

#include <gtest/gtest.h>

#include "../account_test_fixture.hpp"
#include "storage/accounts/account_level.hpp"
#include "storage/db/statement.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;

class RegisteredNameKeysTest : public AccountStoreTest {
 protected:
  // The snapshot's answer once it is read again.
  std::optional<bool> known_after_refresh(std::string_view key) {
    EXPECT_TRUE(refresh_registered_names(db()).has_value());
    return registered_name_known(db(), key);
  }

  // One statement on the database's writer, as any store code runs its writes.
  void write(std::string_view statement, const AccountId& id) {
    auto writer = db().writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(db::execute_statement(writer->connection(), statement, {account_id_blob(id)}).has_value());
  }
};

// Whatever code changes the account tables through the writer, the snapshot stops answering
// from that change on, and answers as the store does once it is read again.
TEST_F(RegisteredNameKeysTest, EveryWriteOfTheAccountTablesMakesTheSnapshotStaleUntilItIsReadAgain) {
  EXPECT_EQ(registered_name_known(db(), "alice"), std::nullopt);  // never read
  EXPECT_EQ(known_after_refresh("alice"), false);

  const AccountId alice = add_account("Alice", "pw");
  EXPECT_EQ(registered_name_known(db(), "alice"), std::nullopt);
  EXPECT_EQ(known_after_refresh("alice"), true);
  EXPECT_EQ(registered_name_known(db(), "Alice"), false);  // keys are folded by the caller

  struct Step {
    const char* what;
    const char* statement;  // ?1 is Alice's id; none: unregister_account
    bool registered_after;
  };
  const Step steps[] = {
      {"withdrawn through the store", nullptr, false},
      {"present again, by any statement", "UPDATE registration_presence SET present = 1 WHERE user_id = ?1", true},
      {"a change of another column", "UPDATE users SET level = 2 WHERE id = ?1", true},
      {"presence row deleted", "DELETE FROM registration_presence WHERE user_id = ?1", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.statement == nullptr) {
      ASSERT_TRUE(unregister_account(db(), alice).has_value());
    } else {
      write(step.statement, alice);
    }
    EXPECT_EQ(registered_name_known(db(), "alice"), std::nullopt);
    EXPECT_EQ(known_after_refresh("alice"), step.registered_after);
  }
}

// A write that rolls back also marks the snapshot stale; read again, it shows nothing changed.
TEST_F(RegisteredNameKeysTest, AWriteRolledBackLeavesTheNamesAsTheyWere) {
  add_account("Bob", "pw");
  EXPECT_EQ(known_after_refresh("bob"), true);
  {
    auto writer = db().writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(db::execute_batch(writer->connection(), "BEGIN IMMEDIATE").has_value());
    ASSERT_TRUE(db::execute_batch(writer->connection(), "UPDATE registration_presence SET present = 0").has_value());
    EXPECT_EQ(registered_name_known(db(), "bob"), std::nullopt);
  }  // given back inside the transaction: rolled back
  EXPECT_EQ(registered_name_known(db(), "bob"), std::nullopt);
  EXPECT_EQ(known_after_refresh("bob"), true);
}

}  // namespace
}  // namespace korvane::accounts
