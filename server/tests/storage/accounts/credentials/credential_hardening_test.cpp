#include "storage/accounts/credentials/credential_hardening.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../account_test_fixture.hpp"
#include "storage/accounts/account_import.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/db/statement.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;
using testing::ok;

constexpr std::string_view kHashOf = "SELECT password_hash FROM users WHERE id = ?1";

class CredentialHardeningTest : public AccountStoreTest {
 protected:
  // An account whose hash is the quick one of its credential, as a link's account list leaves it.
  AccountId add_quick(std::string_view name, std::string_view credential, bool slavanap = true) {
    const AccountId id = add_account(name, credential, 1, slavanap);
    const std::string quick = security::quick_hash_password(credential).value();
    auto done = db::execute_statement(sql(), "UPDATE users SET password_hash = ?1 WHERE id = ?2",
                                      {quick, account_id_blob(id)});
    EXPECT_TRUE(done.has_value());
    return id;
  }

  std::string hash_of(const AccountId& id) {
    return db::query_single_row(sql(), kHashOf, {account_id_blob(id)}, db::read_text_column).value();
  }

  static bool is_own(const std::string& hash) {
    return security::is_own_argon2id_hash(security::parse_password_hash(hash).value());
  }
};

TEST_F(CredentialHardeningTest, OnlyQuickHashedSlavanapCredentialsAreRehashed) {
  const AccountId alice = add_quick("alice", "mnodcnpgnfjlebgf");
  const AccountId bob = add_quick("bob", "plain words", /*slavanap=*/false);
  const AccountId carol = add_account("carol", "mnodcnpgnfjlebgg", 1, /*slavanap=*/true);
  const AccountId dave = add_quick("dave", "mnodcnpgnfjlebgh");
  const std::string bob_before = hash_of(bob);
  const std::string carol_before = hash_of(carol);

  const CredentialHardening batch =
      ok(hash_link_credentials_at_full_cost(db(), std::nullopt, kCredentialHardeningBatch));
  EXPECT_EQ(batch.picked, 2u);
  EXPECT_FALSE(batch.resume_after.has_value());
  ASSERT_EQ(batch.hashes.size(), 2u);
  // dave sets a password between the hashing and the write: his new one stays.
  ASSERT_TRUE(set_account_password(db(), dave, "a new password", "admin").has_value());
  const std::string dave_set = hash_of(dave);
  EXPECT_EQ(ok(store_hardened_hashes(db(), batch.hashes)), 1u);

  EXPECT_TRUE(is_own(hash_of(alice)));
  EXPECT_TRUE(security::verify_password_hash(hash_of(alice), "mnodcnpgnfjlebgf").value());
  EXPECT_EQ(hash_of(bob), bob_before);
  EXPECT_EQ(hash_of(carol), carol_before);
  EXPECT_EQ(hash_of(dave), dave_set);
  EXPECT_TRUE(security::verify_password_hash(hash_of(dave), "a new password").value());
  EXPECT_EQ(ok(hash_link_credentials_at_full_cost(db(), std::nullopt, kCredentialHardeningBatch)).picked, 0u);
}

TEST_F(CredentialHardeningTest, BatchesAreBoundedAndResumeAfterTheLastAccountRead) {
  const std::vector<AccountId> ids{add_quick("erin", "mnodcnpgnfjlebga"),
                                   add_quick("frank", "mnodcnpgnfjlebgb"),
                                   add_quick("gina", "mnodcnpgnfjlebgc")};
  const CredentialHardening stopped = ok(hash_link_credentials_at_full_cost(
      db(), std::nullopt, 2, [] { return true; }));
  EXPECT_EQ(stopped.picked, 2u);
  EXPECT_TRUE(stopped.hashes.empty());

  const CredentialHardening first = ok(hash_link_credentials_at_full_cost(db(), std::nullopt, 2));
  EXPECT_EQ(first.picked, 2u);
  ASSERT_EQ(first.resume_after, ids[1]);
  const CredentialHardening second = ok(hash_link_credentials_at_full_cost(db(), first.resume_after, 2));
  EXPECT_EQ(second.picked, 1u);
  EXPECT_FALSE(second.resume_after.has_value());
  EXPECT_EQ(ok(store_hardened_hashes(db(), first.hashes)), 2u);
  EXPECT_EQ(ok(store_hardened_hashes(db(), second.hashes)), 1u);
  for (const AccountId& id : ids) EXPECT_TRUE(is_own(hash_of(id)));
}

// An installation's users are written with the quick first hash of their credential, which
// logs them in as it stands and which the hardening replaces by a full-cost one. Neither the
// hash nor the sealed value is the credential itself, and the writer's page cache, grown for
// the import, is what it was before once the import is done or refused.
TEST_F(CredentialHardeningTest, ImportedAccountsKeepTheQuickHashUntilHardened) {
  const auto cache_size = [&] {
    auto writer = db().writer();
    EXPECT_TRUE(writer.has_value());
    return writer ? db::read_pragma_integer(*writer, "cache_size").value_or(0) : 0;
  };
  const std::int64_t cache_before = cache_size();
  const std::string form = security::slavanap_encode_password(std::string_view("secret1")).expose().to_string();
  std::vector<FacenapAccount> accounts(2);
  accounts[0].name = "Imported";
  accounts[0].password = protocol::SecretBytes(form);
  accounts[0].level = 1;
  accounts[1].name = "NoPassword";
  accounts[1].level = 1;
  ASSERT_EQ(ok(import_facenap_accounts(db(), accounts, "{}")), 2u);
  EXPECT_EQ(cache_size(), cache_before);
  EXPECT_FALSE(import_facenap_accounts(db(), accounts, "{}").has_value());
  EXPECT_EQ(cache_size(), cache_before);

  const auto imported = ok(find_registered_user_by_key(db(), "imported"));
  ASSERT_TRUE(imported.has_value());
  const std::string quick = hash_of(imported->id);
  EXPECT_FALSE(is_own(quick));
  EXPECT_TRUE(security::verify_password_hash(quick, form).value());
  EXPECT_FALSE(security::verify_password_hash(quick, "secret1").value());
  EXPECT_EQ(db::testing::count(sql(), "SELECT COUNT(*) FROM users JOIN user_link_sync ON user_id = id WHERE "
                                      "instr(CAST(password_ciphertext AS TEXT), '" + form + "') > 0 OR "
                                      "instr(password_hash, '" + form + "') > 0"),
            0);

  const CredentialHardening batch =
      ok(hash_link_credentials_at_full_cost(db(), std::nullopt, kCredentialHardeningBatch));
  EXPECT_EQ(batch.picked, 2u);
  EXPECT_EQ(ok(store_hardened_hashes(db(), batch.hashes)), 2u);
  EXPECT_TRUE(is_own(hash_of(imported->id)));
  EXPECT_TRUE(security::verify_password_hash(hash_of(imported->id), form).value());
}

}  // namespace
}  // namespace korvane::accounts
