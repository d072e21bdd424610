// The admin-access family over a real main database: the checks of the pair of strings and of
// the exposure (nothing written when they refuse), a saved credential and policy moving the
// running access state, and the listener's address moving only when not given explicitly.

#include "admin/access/access_settings/admin_access_routes.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/access/auth/admin_credentials.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_access_settings {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_auth::AdminExposure;
using admin_lifecycle::AdminAccessState;

class AdminAccessRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    build(true);
  }

  void build(bool explicit_address) {
    AdminAccessState initial{false, AdminExposure::Loopback,
                             admin_http::AdminSocketAddress{*bans::parse_ip_address("127.0.0.1"), 38080}};
    auto [runtime_state, receiver] = admin_lifecycle::make_admin_access_runtime(initial, explicit_address);
    access = runtime_state;
    bind_watch.emplace(std::move(receiver));
    service = admin_access_router({*database, access, {}}).into_service();
  }

  AdminResponse send(std::string method, std::string body = {}) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(kRouteAdminAccess);
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
    return rt::block_on(runtime, service(std::move(request)));
  }

  static std::string document(const char* exposure, bool enabled, std::string name, std::string password) {
    return std::string("{\"exposure\":\"") + exposure + "\",\"passwordEnabled\":" + (enabled ? "true" : "false") +
           ",\"username\":\"" + name + "\",\"password\":\"" + password + "\"}";
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<admin_lifecycle::AdminAccessRuntime> access;
  std::optional<rt::watch::Receiver<admin_http::AdminSocketAddress>> bind_watch;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(AdminAccessRoutesTest, RefusalsChangeNothing) {
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {document("external", false, "", ""), 400, "{\"error\":\"external_admin_password_required\"}"},
      {document("lan", true, "", ""), 400, "{\"error\":\"admin_password_required\"}"},
      {document("lan", false, "admin", ""), 400, "{\"error\":\"admin_password_required\"}"},
      {document("lan", false, "", "secret"), 400, "{\"error\":\"admin_username_required\"}"},
      {document("lan", true, "bad name", "secret"), 400, "{\"error\":\"admin_username_invalid\"}"},
      {document("lan", true, "admin", "tab\\there"), 400, "{\"error\":\"admin_password_invalid\"}"},
      {document("lan", true, "admin", "next\\u0085line"), 400, "{\"error\":\"admin_password_invalid\"}"},
      {document("lan", true, "admin", std::string(1025, 'x')), 400, "{\"error\":\"admin_password_invalid\"}"},
      {"{\"exposure\":\"LAN\",\"passwordEnabled\":true,\"username\":\"\",\"password\":\"\"}", 422,
       "Failed to deserialize the JSON body into the target type: exposure: unknown variant `LAN`, expected one of "
       "`loopback`, `lan`, `external` at line 1 column 17"},
      {"{\"exposure\":\"lan\"}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `passwordEnabled` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    const AdminResponse reply = send("PUT", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(reply.body, c.reply) << c.body.substr(0, 80);
  }
  EXPECT_EQ(send("GET").body, "{\"exposure\":\"loopback\",\"passwordConfigured\":false,\"restartRequired\":false}");
  EXPECT_EQ(access->read().exposure, AdminExposure::Loopback);
}

TEST(AdminPassword, LengthAndControlCharacters) {
  EXPECT_TRUE(is_acceptable_admin_password(std::string(1024, 'x')));
  EXPECT_FALSE(is_acceptable_admin_password(std::string(1025, 'x')));
  EXPECT_FALSE(is_acceptable_admin_password(""));
  EXPECT_TRUE(is_acceptable_admin_password("\xe3\x81\x82 !~"));
  EXPECT_FALSE(is_acceptable_admin_password(std::string("a\0b", 3)));
  EXPECT_FALSE(is_acceptable_admin_password("a\x7f"));
  EXPECT_FALSE(is_acceptable_admin_password("a\xc2\x9f"));
  EXPECT_TRUE(is_acceptable_admin_password("a\xc2\xa0"));
}

TEST_F(AdminAccessRoutesTest, ASavedPasswordTurnsSignInOnAtOnce) {
  const AdminResponse saved = send("PUT", document("lan", true, "Admin", "right password"));
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, "{\"exposure\":\"lan\",\"passwordConfigured\":true,\"restartRequired\":false}");
  EXPECT_TRUE(access->read().password_required);
  EXPECT_EQ(access->read().exposure, AdminExposure::Lan);
  // Given explicitly at start-up, the address stays.
  EXPECT_EQ(access->read().bind_address.port, 38080);
  EXPECT_EQ(access->read().bind_address.ip, *bans::parse_ip_address("127.0.0.1"));
  auto credential = admin_auth::load_admin_credentials(*database);
  ASSERT_TRUE(credential && *credential);
  EXPECT_EQ((*credential)->username, "Admin");

  // With a usable stored credential, empty strings keep it.
  EXPECT_EQ(send("PUT", document("external", true, "", "")).body,
            "{\"exposure\":\"external\",\"passwordConfigured\":true,\"restartRequired\":false}");
  EXPECT_EQ(access->read().exposure, AdminExposure::External);
  // Switching the password off keeps the credential, but switching it on again needs it anew.
  EXPECT_EQ(send("PUT", document("loopback", false, "", "")).body,
            "{\"exposure\":\"loopback\",\"passwordConfigured\":false,\"restartRequired\":false}");
  EXPECT_FALSE(access->read().password_required);
  EXPECT_EQ(send("PUT", document("lan", true, "", "")).body, "{\"error\":\"admin_password_required\"}");
  EXPECT_TRUE(admin_auth::load_admin_credentials(*database).value_or(std::nullopt));
}

TEST_F(AdminAccessRoutesTest, TheStoredPasswordGivenAgainIsKeptAndSaidSo) {
  ASSERT_EQ(send("PUT", document("lan", true, "Admin", "right password")).status, 200);
  struct Case {
    std::string body;
    std::string reply;
    bool replaced;
  };
  const Case cases[] = {
      {document("lan", true, "Admin", "right password"),
       "{\"exposure\":\"lan\",\"passwordConfigured\":true,\"restartRequired\":false,\"passwordUnchanged\":true}", false},
      // The same password beside another change: that change is saved, the password stays.
      {document("loopback", true, "Admin", "right password"),
       "{\"exposure\":\"loopback\",\"passwordConfigured\":true,\"restartRequired\":false,\"passwordUnchanged\":true}", false},
      // Another name or another password is a new credential.
      {document("loopback", true, "admin", "right password"),
       "{\"exposure\":\"loopback\",\"passwordConfigured\":true,\"restartRequired\":false}", true},
      {document("loopback", true, "admin", "right password "),
       "{\"exposure\":\"loopback\",\"passwordConfigured\":true,\"restartRequired\":false}", true},
  };
  for (const auto& c : cases) {
    const auto before = admin_auth::load_admin_credentials(*database).value_or(std::nullopt);
    ASSERT_TRUE(before);
    const AdminResponse reply = send("PUT", c.body);
    EXPECT_EQ(reply.body, c.reply) << c.body;
    const auto after = admin_auth::load_admin_credentials(*database).value_or(std::nullopt);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->password_hash != before->password_hash, c.replaced) << c.body;
  }
}

TEST_F(AdminAccessRoutesTest, TheListenerMovesWhenItsAddressWasNotGiven) {
  build(false);
  ASSERT_EQ(send("PUT", document("lan", false, "", "")).status, 200);
  const auto moved = access->read().bind_address;
  EXPECT_EQ(moved.ip, *bans::parse_ip_address("0.0.0.0"));
  EXPECT_EQ(moved.port, 38080);
  EXPECT_TRUE(bind_watch->has_changed().value_or(false));
  EXPECT_EQ(bind_watch->borrow(), moved);
}

}  // namespace
}  // namespace korvane::admin_access_settings
