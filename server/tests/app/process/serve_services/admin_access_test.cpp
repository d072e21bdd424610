// The admin access in force for a run, and the admin start error line.

#include "app/process/serve_services/admin_access.hpp"

#include <gtest/gtest.h>

#include <future>

#include "storage/db/schema/open_main_database.hpp"
#include "app/process/command_line.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using admin_auth::AdminExposure;
using test_helpers::ScratchDir;
using test_helpers::Umask077;

TEST(RequestedAdminAddress, AllInterfacesOnlyForAStoredLanOrExternalExposureWithoutAGivenAddress) {
  struct Case {
    std::optional<std::string> given;
    AdminExposure exposure;
    std::string requested;
  };
  const Case cases[] = {
      {std::nullopt, AdminExposure::Loopback, "127.0.0.1:38080"},
      {std::nullopt, AdminExposure::Lan, "0.0.0.0:38080"},
      {std::nullopt, AdminExposure::External, "0.0.0.0:38080"},
      // A given address is asked for as it is; the binding enforces loopback afterwards.
      {"192.168.1.5:9000", AdminExposure::Loopback, "192.168.1.5:9000"},
      {"[::1]:38080", AdminExposure::Lan, "[::1]:38080"},
      {"127.0.0.1:38081", AdminExposure::External, "127.0.0.1:38081"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    ServeArguments arguments;
    arguments.admin_address = *parse_socket_address(c.given.value_or(std::string(kDefaultAdminBind)));
    arguments.admin_bind_text = c.given;
    EXPECT_EQ(requested_admin_address(arguments, c.exposure), parse_socket_address(c.requested));
  }
}

TEST(DeriveAdminAccessPolicy, StandsOnlyWhereItCanBeHonoured) {
  Umask077 mask;
  ScratchDir scratch;
  auto opened = db::schema::open_main_database(scratch / "main.sqlite");
  ASSERT_TRUE(opened.has_value());
  const db::MainDatabase& database = *opened;
  const auto derive = [&database](bool password, AdminExposure exposure) {
    auto derived = derive_admin_access_policy(database, password, exposure);
    EXPECT_TRUE(derived.has_value());
    return derived.value_or(DerivedAdminAccess{});
  };
  using D = DerivedAdminAccess;
  // No credential stored yet.
  EXPECT_EQ(derive(false, AdminExposure::Lan), (D{false, AdminExposure::Lan, false, AdminExposure::Lan, 2}));
  EXPECT_EQ(derive(false, AdminExposure::Loopback),
            (D{false, AdminExposure::Loopback, false, AdminExposure::Loopback, 2}));
  EXPECT_EQ(derive(true, AdminExposure::Lan), (D{true, AdminExposure::Lan, false, AdminExposure::Loopback, 1}));

  const std::string hash = "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHQ$" + std::string(43, 'A');
  ASSERT_TRUE(admin_auth::save_admin_access(database, true, AdminExposure::Loopback,
                                             admin_auth::StoredAdminCredential{"admin", hash}, "test")
                  .has_value());
  EXPECT_EQ(derive(true, AdminExposure::Loopback), (D{true, AdminExposure::Loopback, true, AdminExposure::Loopback, 2}));
  EXPECT_EQ(derive(true, AdminExposure::External), (D{true, AdminExposure::External, true, AdminExposure::External, 2}));
  // External without a password never stands, credential or not.
  EXPECT_EQ(derive(false, AdminExposure::External),
            (D{false, AdminExposure::External, false, AdminExposure::Loopback, 1}));
}

TEST(DeriveAdminAccessPolicy, AnUnreadableDatabaseIsAnError) {
  ScratchDir scratch;
  const db::MainDatabase missing(scratch / "no-such-dir" / "main.sqlite");
  EXPECT_FALSE(derive_admin_access_policy(missing, true, AdminExposure::Lan).has_value());
  // Without a password the database is not read at all.
  EXPECT_TRUE(derive_admin_access_policy(missing, false, AdminExposure::External).has_value());
}

TEST(ValidateAdminAddress, WritesOneSortedJsonObjectAndAnswersOne) {
  struct Case {
    admin_server::AdminServerError error;
    std::string line;
    std::string text;
  };
  const std::vector<Case> cases{
      {{admin_server::AdminServerError::InvalidAddress{"localhost:80"}},
       R"({"address":"localhost:80","stage":"validate-admin-address"})",
       "administration address must be a numeric loopback socket address: localhost:80"},
      {{admin_server::AdminServerError::Bind{"127.0.0.1:38080", "stop the other program on that port",
                                             std::error_code(EADDRINUSE, std::system_category())}},
       R"x({"address":"127.0.0.1:38080","errorKind":"AddrInUse","recovery":"stop the other program on that port","source":"Address already in use (os error 98)","stage":"bind-admin"})x",
       "failed to bind administration listener at 127.0.0.1:38080: Address already in use (os error 98)"},
      {{admin_server::AdminServerError::Serve{std::error_code(ECONNRESET, std::system_category())}},
       R"x({"source":"Connection reset by peer (os error 104)","stage":"serve-admin"})x",
       "administration server failed: Connection reset by peer (os error 104)"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(report_admin_server_failure(c.error), kExitFailure);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line + "\n");
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(ValidateAdminAddress, ErrorKindsFromTheErrorNumber) {
  const auto kind = [](int number) { return io_error_kind_name(std::error_code(number, std::system_category())); };
  EXPECT_EQ(kind(EACCES), "PermissionDenied");
  EXPECT_EQ(kind(EPERM), "PermissionDenied");
  EXPECT_EQ(kind(EADDRNOTAVAIL), "AddrNotAvailable");
  EXPECT_EQ(kind(EOPNOTSUPP), "Unsupported");
  EXPECT_EQ(kind(EDQUOT), "QuotaExceeded");
  EXPECT_EQ(kind(ENXIO), "Uncategorized");
  EXPECT_EQ(io_error_kind_name(std::make_error_code(std::future_errc::no_state)), "Other");
}

}  // namespace
}  // namespace korvane::lib
