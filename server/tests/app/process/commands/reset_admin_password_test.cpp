#include <gtest/gtest.h>

#include "app/process/command_line.hpp"
#include "admin/access/auth/admin_credentials.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using test_helpers::ScratchDir;
using test_helpers::Umask077;

int run(std::vector<std::string> args) { return run_command_line(args); }

TEST(ResetAdminPassword, RemovesTheCredentialOnceAndForcesLoopbackWithoutPassword) {
  Umask077 mask;
  ScratchDir scratch;
  const std::string root = scratch / "root";
  ASSERT_EQ(run({"korvane-server", "init", "--data-dir", root}), 0);
  const db::MainDatabase database(scratch / "root" / "main.sqlite");
  // A well-formed Argon2id PHC string; nothing here verifies a password against it.
  const std::string hash = "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHQ$" + std::string(43, 'A');
  ASSERT_TRUE(admin_auth::save_admin_access(database, true, admin_auth::AdminExposure::Lan,
                                             admin_auth::StoredAdminCredential{"admin", hash}, "test")
                  .has_value());

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run({"korvane-server", "reset-admin-password", "--data-root", root}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "admin_credentials=removed admin_access=loopback-without-password\n");
  const auto policy = admin_auth::load_admin_access_policy(database);
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(*policy, (admin_auth::AdminAccessPolicy{admin_auth::AdminExposure::Loopback, false}));
  EXPECT_EQ(admin_auth::load_admin_credentials(database).value(), std::nullopt);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run({"korvane-server", "reset-admin-password", "--data-root", root}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "admin_credentials=absent admin_access=loopback-without-password\n");
}

}  // namespace
}  // namespace korvane::lib
