// The administrator credential and access policy store: unusable stored credentials read as
// absent (and logged), login checks, saves with and without a credential under the
// authentication clock, and removal.

#include "admin/access/auth/admin_credentials.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::admin_auth {
namespace {

using db::testing::TempDatabase;

protocol::SecretBytes secret(std::string_view text) {
  return protocol::SecretBytes(protocol::Bytes::copy_of(text));
}

// One Argon2id hash for the whole suite: each costs 19 MiB and some time.
const std::string& stored_hash() {
  static const std::string hash = *security::hash_password(std::string_view("right password"));
  return hash;
}

class AdminCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(*opened);
    connection_ = temp_.connect();
  }

  void store_credential_json(std::string_view json) {
    ASSERT_TRUE(db::execute_statement(connection_,
                                      "INSERT OR REPLACE INTO app_settings (section, revision, "
                                      "json_value, updated_at, updated_by) VALUES "
                                      "('admin_credentials', 1, ?1, 'now', 'test')",
                                      {json}));
  }
  std::int64_t count(std::string_view sql) { return db::testing::count(connection_, sql); }
  std::string text(std::string_view sql) {
    return db::query_single_row(connection_, sql, {}, db::read_text_column).value_or("<none>");
  }

  TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  db::Connection connection_;
};

TEST_F(AdminCredentialsTest, UnusableStoredCredentialsReadAsAbsentAndAreLogged) {
  const std::string hash = stored_hash();
  const std::vector<std::string> unusable = {
      R"({"username":"admin"})",
      R"({"username":"admin","username":"admin","passwordHash":")" + hash + R"("})",
      R"({"username":"ad min","passwordHash":")" + hash + R"("})",
      R"({"username":"admin","passwordHash":"plainword"})",
      R"(not json)",
  };
  for (const std::string& json : unusable) {
    SCOPED_TRACE(json);
    store_credential_json(json);
    ::testing::internal::CaptureStderr();
    auto loaded = load_admin_credentials(*database_);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
    EXPECT_EQ(logged, "KORVANE_ADMIN_CREDENTIAL_INVALID treated-as-absent section=admin_credentials\n");
    EXPECT_EQ(text("SELECT json_value FROM app_settings WHERE section = 'admin_credentials'"), json);
  }
}

TEST_F(AdminCredentialsTest, LoadsAUsableCredentialAndOtherKeysAreIgnored) {
  auto none = load_admin_credentials(*database_);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  store_credential_json(R"({"extra":1,"passwordHash":")" + stored_hash() +
                        R"(","username":"Admin"})");
  ::testing::internal::CaptureStderr();
  auto loaded = load_admin_credentials(*database_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->username, "Admin");
  EXPECT_EQ((*loaded)->password_hash, stored_hash());
}

TEST_F(AdminCredentialsTest, LoginNeedsTheRightPasswordAndTheNameInAnyCase) {
  ASSERT_TRUE(save_admin_access(*database_, true, AdminExposure::Lan,
                                StoredAdminCredential{"ΣAdmin", stored_hash()}, "setup"));
  struct Case {
    std::string_view name;
    std::string_view password;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"ΣAdmin", "right password", true},
      {"σaDMIN", "right password", true},
      {"ΣAdmin", "wrong password", false},
      {"ΣAdmin", "", false},
      {"other", "right password", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::string(c.password));
    auto verified = check_admin_credentials(*database_, c.name, secret(c.password));
    ASSERT_TRUE(verified.has_value()) << verified.error().debug_string();
    EXPECT_EQ(verified->has_value(), c.admitted);
    if (c.admitted) {
      EXPECT_EQ((*verified)->username, "ΣAdmin");
    }
  }
}

// No password can be checked against a hash that is no PHC string: the login check fails
// instead of refusing, while a row that does not read at all still admits nobody.
TEST_F(AdminCredentialsTest, ALoginAgainstAStoredHashThatIsNoPhcStringFails) {
  store_credential_json(R"({"username":"admin","passwordHash":"plainword"})");
  ::testing::internal::CaptureStderr();
  auto verified = check_admin_credentials(*database_, "admin", secret("plainword"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().kind(), db::StoreErrorKind::InvalidStoredAccount);

  store_credential_json(R"({"username":"ad min","passwordHash":")" + stored_hash() + R"("})");
  ::testing::internal::CaptureStderr();
  auto unreadable = check_admin_credentials(*database_, "ad min", secret("right password"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_ADMIN_CREDENTIAL_INVALID treated-as-absent section=admin_credentials\n");
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_FALSE(unreadable->has_value());
}

TEST_F(AdminCredentialsTest, NoStoredCredentialAdmitsNobody) {
  auto verified = check_admin_credentials(*database_, "admin", secret("anything"));
  ASSERT_TRUE(verified.has_value());
  EXPECT_FALSE(verified->has_value());
}

TEST_F(AdminCredentialsTest, SavingWithoutACredentialKeepsTheStoredOne) {
  ASSERT_TRUE(save_admin_access(*database_, true, AdminExposure::External,
                                StoredAdminCredential{"admin", stored_hash()}, "first"));
  EXPECT_EQ(database_->clock().value(), 2u);
  ASSERT_TRUE(save_admin_access(*database_, true, AdminExposure::Lan, std::nullopt, "second"));
  EXPECT_EQ(database_->clock().value(), 2u);  // no credential, no clock

  EXPECT_EQ(load_admin_access_policy(*database_).value(),
            (AdminAccessPolicy{AdminExposure::Lan, true}));
  EXPECT_EQ(load_admin_credentials(*database_).value()->username, "admin");
  EXPECT_EQ(text("SELECT actor || ' ' || action || ' ' || target || ' ' || outcome || ' ' || "
                 "details_json FROM audit_events ORDER BY id DESC LIMIT 1"),
            R"(second admin.access.update admin-access success {"credentialsReplaced":false,"exposure":"lan","passwordConfigured":true})");
  EXPECT_EQ(text("SELECT details_json FROM audit_events ORDER BY id LIMIT 1"),
            R"({"credentialsReplaced":true,"exposure":"external","passwordConfigured":true})");
}

TEST_F(AdminCredentialsTest, EachCredentialWriteRaisesTheSectionRevision) {
  for (int write = 1; write <= 2; ++write) {
    ASSERT_TRUE(save_admin_access(*database_, true, AdminExposure::Loopback,
                                  StoredAdminCredential{"admin" + std::to_string(write),
                                                        stored_hash()},
                                  "actor" + std::to_string(write)));
    EXPECT_EQ(count("SELECT revision FROM app_settings WHERE section = 'admin_credentials'"), write);
    EXPECT_EQ(database_->clock().value(), 2u * static_cast<unsigned>(write));
  }
  EXPECT_EQ(text("SELECT json_value || ' ' || updated_by FROM app_settings WHERE section = "
                 "'admin_credentials'"),
            R"({"username":"admin2","passwordHash":")" + stored_hash() + R"("} actor2)");
}

// The held credential answers until a write of the credential begins; a save of the policy
// alone keeps it.
TEST_F(AdminCredentialsTest, TheCredentialCacheAnswersUntilTheCredentialIsWritten) {
  AdminCredentialCache cache;
  EXPECT_EQ(cache.peek(), nullptr);
  ASSERT_TRUE(cache.load(*database_).has_value());
  ASSERT_NE(cache.peek(), nullptr);
  EXPECT_FALSE(cache.peek()->has_value());

  const struct {
    const char* write;
    std::function<bool()> run;
    bool held_after;
    std::optional<std::string> stored_name;
  } writes[] = {
      {"a credential saved",
       [&] {
         return save_admin_access(*database_, true, AdminExposure::Lan, StoredAdminCredential{"first", stored_hash()},
                                  "x")
             .has_value();
       },
       false, "first"},
      {"the policy alone",
       [&] { return save_admin_access(*database_, true, AdminExposure::External, std::nullopt, "x").has_value(); },
       true, "first"},
      {"the credential removed", [&] { return remove_admin_credentials(*database_, "x").has_value(); }, false,
       std::nullopt},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.write);
    ASSERT_TRUE(w.run());
    EXPECT_EQ(cache.peek() != nullptr, w.held_after);
    auto loaded = cache.load(*database_);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->has_value() ? std::optional((*loaded)->username) : std::nullopt, w.stored_name);
    const auto held = cache.peek();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->has_value() ? std::optional((*held)->username) : std::nullopt, w.stored_name);
  }
}

TEST_F(AdminCredentialsTest, RemovalForcesLoopbackAndIsAudited) {
  struct Case {
    bool stored_before;
    std::string_view details;
  };
  const std::vector<Case> cases = {
      {false, R"({"credentialsRemoved":false,"exposure":"loopback","passwordConfigured":false})"},
      {true, R"({"credentialsRemoved":true,"exposure":"loopback","passwordConfigured":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_before);
    if (c.stored_before) {
      ASSERT_TRUE(save_admin_access(*database_, true, AdminExposure::External,
                                    StoredAdminCredential{"admin", stored_hash()}, "setup"));
    }
    auto removed = remove_admin_credentials(*database_, "command-line");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, c.stored_before);
    EXPECT_EQ(load_admin_access_policy(*database_).value(),
              (AdminAccessPolicy{AdminExposure::Loopback, false}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section = 'admin_credentials'"), 0);
    EXPECT_EQ(text("SELECT actor || ' ' || details_json FROM audit_events ORDER BY id DESC LIMIT 1"),
              "command-line " + std::string(c.details));
  }
}

TEST_F(AdminCredentialsTest, AMissingPolicyRowFailsEveryWriteAndChangesNothing) {
  ASSERT_TRUE(save_admin_access(*database_, true, AdminExposure::Lan,
                                StoredAdminCredential{"admin", stored_hash()}, "setup"));
  db::testing::exec(connection_, "DELETE FROM admin_access_policy");
  const std::int64_t audits = count("SELECT COUNT(*) FROM audit_events");
  const std::uint64_t clock = database_->clock().value();

  auto with_credential = save_admin_access(*database_, true, AdminExposure::External,
                                           StoredAdminCredential{"other", stored_hash()}, "x");
  ASSERT_FALSE(with_credential.has_value());
  EXPECT_EQ(with_credential.error().kind(), db::StoreErrorKind::InvalidSchema);
  // The clock was released and advanced although the write failed.
  EXPECT_EQ(database_->clock().value(), clock + 2);

  auto without = save_admin_access(*database_, false, AdminExposure::Loopback, std::nullopt, "x");
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().kind(), db::StoreErrorKind::InvalidSchema);

  auto removed = remove_admin_credentials(*database_, "x");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind(), db::StoreErrorKind::InvalidSchema);

  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events"), audits);
  EXPECT_EQ(count("SELECT revision FROM app_settings WHERE section = 'admin_credentials'"), 1);
  EXPECT_EQ(load_admin_credentials(*database_).value()->username, "admin");

  auto policy = load_admin_access_policy(*database_);
  ASSERT_FALSE(policy.has_value());
  EXPECT_EQ(policy.error().kind(), db::StoreErrorKind::Storage);

  // The clock is free again: another holder can take it at once.
  auto guard = db::begin_auth_revision(*database_);
  EXPECT_TRUE(guard.has_value());
}

TEST_F(AdminCredentialsTest, AnExhaustedClockWritesNothing) {
  db::MainDatabase exhausted(temp_.path(), std::numeric_limits<std::uint64_t>::max() - 1);
  auto saved = save_admin_access(exhausted, true, AdminExposure::Lan,
                                 StoredAdminCredential{"admin", stored_hash()}, "x");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), db::StoreErrorKind::AuthRevisionClockExhausted);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section = 'admin_credentials'"), 0);
}

TEST_F(AdminCredentialsTest, ACredentialThatWouldNotReadBackIsRefusedBeforeAnyWrite) {
  for (const StoredAdminCredential& credential :
       {StoredAdminCredential{"ad min", stored_hash()}, StoredAdminCredential{"admin", "plain"},
        StoredAdminCredential{"", stored_hash()}}) {
    SCOPED_TRACE(credential.username + "/" + credential.password_hash);
    auto saved = save_admin_access(*database_, true, AdminExposure::Lan, credential, "x");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), db::StoreErrorKind::InvalidAccountInput);
  }
  EXPECT_EQ(database_->clock().value(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events"), 0);
}

TEST_F(AdminCredentialsTest, StoredPolicyValuesOutsideTheVocabularyAreInvalidSchema) {
  db::testing::exec(connection_, "PRAGMA ignore_check_constraints = ON");
  for (std::string_view update :
       {"UPDATE admin_access_policy SET exposure = 'LAN'",
        "UPDATE admin_access_policy SET exposure = 'lan', password_configured = 2",
        "UPDATE admin_access_policy SET exposure = 'lan', password_configured = 'yes'"}) {
    SCOPED_TRACE(update);
    db::testing::exec(connection_, update);
    auto policy = load_admin_access_policy(*database_);
    ASSERT_FALSE(policy.has_value());
    EXPECT_EQ(policy.error().kind(), db::StoreErrorKind::InvalidSchema);
  }
}

TEST(AdminExposure, WordsAreExact) {
  EXPECT_EQ(parse_admin_exposure("loopback"), AdminExposure::Loopback);
  EXPECT_EQ(parse_admin_exposure("lan"), AdminExposure::Lan);
  EXPECT_EQ(parse_admin_exposure("external"), AdminExposure::External);
  EXPECT_EQ(parse_admin_exposure("Lan"), std::nullopt);
  EXPECT_EQ(parse_admin_exposure(""), std::nullopt);
}

}  // namespace
}  // namespace korvane::admin_auth
