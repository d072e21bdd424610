#include "storage/accounts/account_admin_tasks.hpp"

#include <gtest/gtest.h>

#include "account_test_fixture.hpp"
#include "storage/accounts/account_level.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;
using testing::ok;

// Records the name keys it was asked for and answers a fixed outcome.
class RecordingRecovery : public PasswordRecoveryIssue {
 public:
  RecordingRecovery(std::vector<std::string>& asked, std::uint8_t outcome)
      : asked_(asked), outcome_(outcome) {}
  std::uint8_t issue_password_recovery(const db::MainDatabase&,
                                       std::string_view name_key) override {
    asked_.emplace_back(name_key);
    return outcome_;
  }

 private:
  std::vector<std::string>& asked_;
  std::uint8_t outcome_;
};

class AccountAdminTasksTest : public AccountStoreTest {};

TEST_F(AccountAdminTasksTest, RecoveryFoldsTheStoredNameOrAnswersNotFound) {
  const AccountId id = add_account("MiXed", "pw");
  std::vector<std::string> asked;
  EXPECT_EQ(ok(start_password_recovery_for_id(db(), id, std::make_unique<RecordingRecovery>(asked, 7))),
            7);
  EXPECT_EQ(asked, (std::vector<std::string>{"mixed"}));

  ASSERT_TRUE(unregister_account(db(), id).has_value());
  EXPECT_EQ(ok(start_password_recovery_for_id(db(), id, std::make_unique<RecordingRecovery>(asked, 7))),
            kRecoveryAccountNotFound);
  EXPECT_EQ(asked.size(), 1u);  // the recovery was not asked for an unregistered account
}

TEST_F(AccountAdminTasksTest, RegisteredNamesAreFiltered) {
  add_account("alice", "pw");
  EXPECT_EQ(filter_registered_names(db(), {"alice", "bob", "alice"}),
            (std::set<std::string>{"alice"}));
  EXPECT_TRUE(filter_registered_names(db(), {}).empty());
}

TEST(FilterRegisteredNames, AnUnreadableDatabaseKeepsEveryKey) {
  const db::MainDatabase missing("/nonexistent-korvane-dir/main.sqlite");
  EXPECT_EQ(filter_registered_names(missing, {"a", "b"}), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace korvane::accounts
