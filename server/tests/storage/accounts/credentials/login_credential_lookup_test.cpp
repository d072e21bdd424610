#include "storage/accounts/credentials/login_credential_lookup.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../account_test_fixture.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;
using testing::ok;

class LoginCredentialLookupTest : public AccountStoreTest {};

TEST_F(LoginCredentialLookupTest, PasswordsInEveryStoredForm) {
  const AccountId raw = add_account("RawUser", "secret");
  const protocol::SecretBytes link_form =
      security::slavanap_encode_password(std::string_view("linkpass"));
  const AccountId slavanap = add_account("LinkUser", link_form.expose().view(), 1, true);
  const AccountId empty = add_account("Empty", "x");
  ASSERT_TRUE(clear_account_password(db(), empty, "admin").has_value());

  struct Case {
    const char* label;
    AccountId id;
    std::string password;
    PasswordCheck expected;
  };
  const Case cases[] = {
      {"raw, right", raw, "secret", PasswordCheck::Verified},
      {"raw, wrong", raw, "Secret", PasswordCheck::Rejected},
      {"raw, empty", raw, "", PasswordCheck::Rejected},
      {"link, the password", slavanap, "linkpass", PasswordCheck::Verified},
      {"link, its stored form typed", slavanap, std::string(link_form.expose().view()),
       PasswordCheck::Rejected},
      {"link, wrong", slavanap, "linkpas", PasswordCheck::Rejected},
      {"empty credential, empty password", empty, "", PasswordCheck::Verified},
      {"empty credential, any other", empty, "anything", PasswordCheck::EmptyCredential},
  };
  for (const Case& c : cases) {
    auto check = check_account_password(db(), c.id, c.password);
    ASSERT_TRUE(check.has_value()) << c.label;
    EXPECT_EQ(*check, c.expected) << c.label;
  }
}

TEST_F(LoginCredentialLookupTest, DamagedStoredCredentials) {
  struct Case {
    const char* label;
    std::vector<const char*> statements;
    std::expected<PasswordCheck, db::StoreErrorKind> expected;
  };
  const Case cases[] = {
      {"plain word as hash",
       {"UPDATE users SET password_hash = 'plainword' WHERE id = ?1"},
       std::unexpected(db::StoreErrorKind::InvalidStoredAccount)},
      {"unknown algorithm",
       {"UPDATE users SET password_hash = '$pbkdf2-sha256$i=1$c2FsdA$aGFzaA' WHERE id = ?1"},
       PasswordCheck::Rejected},
      {"generated with slavanap",
       {"UPDATE users SET password_kind = 'generated' WHERE id = ?1",
        "UPDATE user_link_sync SET credential_encoding = 'slavanap_encoded' WHERE user_id = ?1"},
       std::unexpected(db::StoreErrorKind::InvalidStoredAccount)},

  };
  int n = 0;
  for (const Case& c : cases) {
    const AccountId id = add_account("Damaged" + std::to_string(++n), "pw");
    for (const char* statement : c.statements) run_for(statement, id);
    auto check = check_account_password(db(), id, "pw");
    if (c.expected) {
      ASSERT_TRUE(check.has_value()) << c.label;
      EXPECT_EQ(*check, *c.expected) << c.label;
    } else {
      ASSERT_FALSE(check.has_value()) << c.label;
      EXPECT_EQ(check.error().kind(), c.expected.error()) << c.label;
    }
  }
}

TEST_F(LoginCredentialLookupTest, UnregisteredAccountIsRejectedAndNotFound) {
  const AccountId id = add_account("Gone", "pw");
  run_for("UPDATE registration_presence SET present = 0 WHERE user_id = ?1", id);
  EXPECT_EQ(check_account_password(db(), id, "pw"), PasswordCheck::Rejected);
  EXPECT_EQ(ok(find_registered_user_by_key(db(), "gone")), std::nullopt);
  EXPECT_EQ(ok(find_registered_username_by_id(db(), id)), std::nullopt);
  EXPECT_EQ(ok(read_account_level(db(), id)), std::nullopt);
}

TEST_F(LoginCredentialLookupTest, FindsByKeyAndChecksTheRow) {
  const AccountId id = add_account("MixedCase", "pw", 3);
  auto found = find_registered_user_by_key(db(), "mixedcase");
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->id, id);
  EXPECT_EQ((*found)->username, "MixedCase");
  EXPECT_EQ((*found)->level, 3);
  EXPECT_EQ((*found)->wallop_preference, WallopPreference::Visible);
  EXPECT_EQ(ok(find_registered_username_by_id(db(), id)), "MixedCase");
  EXPECT_EQ(ok(read_account_level(db(), id)), 3);

  struct Case {
    const char* statement;
    db::StoreErrorKind expected;
  };
  const Case cases[] = {
      {"UPDATE users SET username_key_version = 2 WHERE id = ?1",
       db::StoreErrorKind::InvalidSchema},
      {"DELETE FROM user_state WHERE user_id = ?1", db::StoreErrorKind::InvalidWallopPreference},
      {"DELETE FROM user_link_sync WHERE user_id = ?1", db::StoreErrorKind::InvalidStoredAccount},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "Broken" + std::to_string(++n);
    run_for(c.statement, add_account(name, "pw"));
    auto read = find_registered_user_by_key(db(), encoding::lowercase_chars(name));
    ASSERT_FALSE(read.has_value()) << c.statement;
    EXPECT_EQ(read.error().kind(), c.expected) << c.statement;
  }
}

TEST_F(LoginCredentialLookupTest, CountLeavesOutConsoleAccounts) {
  add_account("One", "pw", 1);
  add_account("Four", "pw", 4);
  add_account("Five", "pw", 5);
  EXPECT_EQ(count_registered_accounts(db()), 2u);
}

}  // namespace
}  // namespace korvane::accounts
