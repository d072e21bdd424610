#include "storage/accounts/link_sync/linked_account_upsert.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../account_test_fixture.hpp"
#include "base/security/credential_form.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"

namespace korvane::accounts {
namespace {

using testing::ok;

constexpr LinkedAccountGate kOpen{.sync_registered = true, .accept_remote_users = false};

class LinkedAccountUpsertTest : public testing::AccountStoreTest {
 protected:
  LinkedRegisteredAccount linked(std::string_view name, std::string_view password, std::int64_t last_seen,
                                 std::int64_t level = 2, LinkRecoveryAddress address = std::nullopt) {
    LinkedRegisteredAccount record;
    record.account.level = level;
    record.account.username = std::string(name);
    record.account.credential = security::slavanap_encode_password(password);
    record.account.last_seen = last_seen;
    record.account.credential_is_slavanap = true;
    record.recovery_address = std::move(address);
    record.origin_server = "peer.example";
    return record;
  }

  std::int64_t rows_named(std::string_view key) {
    auto value = db::query_single_row(sql(), "SELECT COUNT(*) FROM users WHERE username_key = ?1", {key},
                                      db::read_integer_column);
    EXPECT_TRUE(value.has_value());
    return value.value_or(-1);
  }

  std::vector<std::string> lines;
  LinkAccountLineSink sink = [this](std::string_view line) { lines.emplace_back(line); };
};

// A closed gate ignores every record, also one without a recovery address.
TEST_F(LinkedAccountUpsertTest, ClosedGateStoresNothing) {
  struct Case {
    const char* name;
    LinkRecoveryAddress address;
  };
  const std::vector<Case> cases{{"no address part", std::nullopt},
                                {"with an address", std::optional<std::string>("mod@example.org")}};
  for (const Case& c : cases) {
    auto answer = ok(upsert_linked_account(db(), linked("Mod", "p", 10, 2, c.address), LinkedAccountGate{}, sink));
    EXPECT_TRUE(answer.ignored) << c.name;
    EXPECT_FALSE(answer.applied) << c.name;
  }
  EXPECT_EQ(rows_named("mod"), 0);
}

// A peer's account comes in as the one row of that name, whatever letter case it uses, and
// never above Elite.
TEST_F(LinkedAccountUpsertTest, OneRowPerNameAndLevelHeldAtElite) {
  const AccountId local = add_account("Mod", "p", 2);
  auto answer = ok(upsert_linked_account(db(), linked("MOD", "q", 50, 5), kOpen, sink));
  EXPECT_TRUE(answer.applied);
  ASSERT_TRUE(answer.account.has_value());
  EXPECT_EQ(*answer.account, local);
  EXPECT_TRUE(answer.sessions_affected);
  EXPECT_TRUE(answer.credential_changed);
  ASSERT_TRUE(answer.relay.has_value());
  EXPECT_EQ(answer.relay->level, kHighestLinkedLevel);
  EXPECT_EQ(rows_named("mod"), 1);
  EXPECT_EQ(value_for("SELECT level FROM users WHERE id = ?1", local), kHighestLinkedLevel);
  EXPECT_EQ(check_account_password(db(), local, "q"), PasswordCheck::Verified);
}

TEST_F(LinkedAccountUpsertTest, PlainUsersOnlyWhenRemoteUsersAreAccepted) {
  auto skipped = ok(upsert_linked_account(db(), linked("Plain", "p", 10, 1), kOpen, sink));
  EXPECT_TRUE(skipped.applied);
  EXPECT_FALSE(skipped.account.has_value());
  EXPECT_FALSE(skipped.sessions_affected);
  EXPECT_EQ(rows_named("plain"), 0);

  auto stored = ok(upsert_linked_account(db(), linked("Plain", "p", 10, 1),
                                         LinkedAccountGate{.sync_registered = true, .accept_remote_users = true},
                                         sink));
  EXPECT_TRUE(stored.account.has_value());
  EXPECT_EQ(rows_named("plain"), 1);
}

// The address follows a record that was taken, and only then; an older record hands the stored
// copy back and leaves the address alone.
TEST_F(LinkedAccountUpsertTest, RecoveryAddressFollowsAppliedRecordsOnly) {
  auto first = ok(upsert_linked_account(
      db(), linked("Mod", "p", 10, 2, std::optional<std::string>("mod@example.org")), kOpen, sink));
  ASSERT_TRUE(first.account.has_value());
  EXPECT_TRUE(first.recovery_address_changed);
  EXPECT_EQ(ok(read_recovery_email(db(), *first.account)), "mod@example.org");

  auto older = ok(upsert_linked_account(
      db(), linked("Mod", "p", 5, 2, std::optional<std::string>("old@example.org")), kOpen, sink));
  EXPECT_FALSE(older.applied);
  EXPECT_TRUE(older.relay.has_value());
  EXPECT_EQ(ok(read_recovery_email(db(), *first.account)), "mod@example.org");

  auto absent = ok(upsert_linked_account(db(), linked("Mod", "p", 20), kOpen, sink));
  EXPECT_TRUE(absent.applied);
  EXPECT_FALSE(absent.recovery_address_changed);
  EXPECT_EQ(ok(read_recovery_email(db(), *first.account)), "mod@example.org");

  auto cleared = ok(upsert_linked_account(
      db(), linked("Mod", "p", 30, 2, LinkRecoveryAddress(std::in_place, std::nullopt)), kOpen, sink));
  EXPECT_TRUE(cleared.recovery_address_changed);
  EXPECT_EQ(ok(read_recovery_email(db(), *first.account)), std::nullopt);
  EXPECT_TRUE(lines.empty());
}

// An address the store refuses costs one line; the account write stands.
TEST_F(LinkedAccountUpsertTest, RefusedAddressIsOneLineAndTheAccountStays) {
  auto answer = ok(upsert_linked_account(db(), linked("Mod", "p", 10, 2, std::optional<std::string>("a\nb")),
                                         kOpen, sink));
  EXPECT_TRUE(answer.applied);
  EXPECT_TRUE(answer.account.has_value());
  EXPECT_FALSE(answer.recovery_address_changed);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kRecoveryAddressDegraded)}));
  EXPECT_EQ(rows_named("mod"), 1);
}

}  // namespace
}  // namespace korvane::accounts
