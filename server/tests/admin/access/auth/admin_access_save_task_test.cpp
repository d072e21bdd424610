// The admin-access save task: the saved policy and the state the route answers with, and the
// common password's input rule and hash.

#include "admin/access/auth/admin_access_save_task.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "../../../storage/db/temp_database.hpp"
#include "admin/access/auth/admin_common_password.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::admin_auth {
namespace {

using db::testing::TempDatabase;

protocol::SecretBytes secret_text(std::string_view text) {
  return protocol::SecretBytes(protocol::Bytes::copy_of(text));
}

TEST(AdminAccessSaveTask, ReportsTheEffectiveExposure) {
  TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path());
  ASSERT_TRUE(database.has_value());
  const StoredAdminCredential credential{"admin", *security::hash_password(std::string_view("pw"))};
  using E = AdminExposure;
  struct Case {
    const char* name;
    bool remove_first;
    bool password;
    E exposure;
    bool with_credential;
    AdminAccessSaveResult expected;
  };
  const std::vector<Case> cases = {
      {"no password, loopback", true, false, E::Loopback, false, {false, E::Loopback, false, E::Loopback}},
      {"no password, lan", true, false, E::Lan, false, {false, E::Lan, false, E::Lan}},
      {"no password, external", true, false, E::External, false, {false, E::External, false, std::nullopt}},
      {"password but none stored", true, true, E::External, false, {true, E::External, false, std::nullopt}},
      {"password with a new credential", true, true, E::External, true, {true, E::External, true, E::External}},
      {"password with the stored credential", false, true, E::Lan, false, {true, E::Lan, true, E::Lan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remove_first) {
      ASSERT_TRUE(remove_admin_credentials(*database, "test"));
    }
    auto result = run_admin_access_save_task(
        *database, c.password, c.exposure,
        c.with_credential ? std::optional(credential) : std::nullopt, "admin");
    ASSERT_TRUE(result.has_value()) << result.error().debug_string();
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(load_admin_access_policy(*database).value(),
              (AdminAccessPolicy{c.exposure, c.password}));
  }
}

TEST(AdminAccessSaveTask, ASaveFailureIsTheTaskFailure) {
  TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path());
  ASSERT_TRUE(database.has_value());
  db::Connection c = temp.connect();
  db::testing::exec(c, "DELETE FROM admin_access_policy");
  auto result = run_admin_access_save_task(*database, false, AdminExposure::Lan, std::nullopt, "a");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), db::StoreErrorKind::InvalidSchema);
}

TEST(CommonPassword, InputRuleAndHash) {
  struct Case {
    const char* name;
    std::string password;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"1024 bytes", std::string(1024, 'a'), true},
      {"high bytes", "p\xe3\x81\x82\x80", true},
      {"empty", "", true},
      {"1025 bytes", std::string(1025, 'a'), false},
      {"a tab", "a\tb", false},
      {"DEL", "a\x7f", false},
      {"NUL", std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hashed = hash_common_password(secret_text(c.password));
    ASSERT_EQ(hashed.has_value(), c.accepted);
    if (!hashed) {
      EXPECT_EQ(message(hashed.error()), "invalid value");
      continue;
    }
    EXPECT_EQ(hashed->algorithm, "argon2id");
    EXPECT_EQ(security::verify_password_hash(hashed->text, std::string_view(c.password)), true);
  }
}

}  // namespace
}  // namespace korvane::admin_auth
