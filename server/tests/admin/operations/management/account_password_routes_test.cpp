// The password routes over a real main database: a user's password set, cleared and refused by
// its rules (the stored credential checked after each), the id and account answers with their
// audit records, and the generated-password settings with the short-secret refusal made before
// anything is stored.

#include "admin/operations/management/routes/account_password_routes.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "admin_route_call.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/accounts/credentials/generated_password_settings.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_management {
namespace account_password_routes_test {

using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;
using AuditEntry = std::tuple<std::string, std::string, AuditOutcome>;

class RecordingAudit : public admin_session_auth::AdminAuditLog {
 public:
  void record_audit_action(std::string_view, std::string_view action, std::string_view target, AuditOutcome outcome,
                           std::optional<bool>) override {
    entries.emplace_back(std::string(action), std::string(target), outcome);
  }
  std::vector<AuditEntry> entries;
};

constexpr std::string_view kAliceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kUnknownId = "00000000-0000-4000-8000-000000000000";

class AccountPasswordRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    accounts::AccountWrite write;
    write.level = 5;
    write.username = "Alice";
    write.credential = protocol::SecretBytes(std::string_view("old-password"));
    write.created_by = "test";
    write.last_set_by = "test";
    write.new_id = alice();
    ASSERT_TRUE(accounts::register_or_update_account(*database, write));
    auto state = std::make_shared<const AccountPasswordState>(AccountPasswordState{
        *database, {audit, *database}, [this](const accounts::AccountId& id) { changed.push_back(id); }});
    admin_http::Router router = user_password_router(state);
    router.merge(generated_password_router(state));
    service = std::move(router).into_service();
  }
  static accounts::AccountId alice() { return admin::parse_uuid(kAliceId).value().bytes; }

  AdminResponse send(std::string method, std::string target, std::string body, bool with_admin = true) {
    return testing::call_route(runtime, service, std::move(method), std::move(target), std::move(body),
                               with_admin ? std::optional(admin_http::AuthenticatedAdmin{"root"}) : std::nullopt);
  }
  AdminResponse set_password(std::string_view id, std::string body) {
    return send("PUT", "/api/v1/admin/users/" + std::string(id) + "/password", std::move(body));
  }
  accounts::PasswordCheck check(std::string_view password) {
    return accounts::check_account_password(*database, alice(), password).value();
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  std::vector<accounts::AccountId> changed;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(AccountPasswordRoutesTest, SetsChecksAndClearsAPassword) {
  const std::string exact(1024, 'x');
  const struct {
    std::string password;  // as JSON text
    int status;
    std::string reply;
    std::string works;  // a password that logs in afterwards
  } cases[] = {
      {R"("new pass \"quoted\"")", 200, R"({"result":"ok"})", "new pass \"quoted\""},
      {R"("tab\there")", 400, R"({"result":"invalid_password"})", "new pass \"quoted\""},
      {R"("line\nbreak")", 400, R"({"result":"invalid_password"})", "new pass \"quoted\""},
      {R"("bad\u0085c1")", 400, R"({"result":"invalid_password"})", "new pass \"quoted\""},
      {"\"" + exact + "x\"", 400, R"({"result":"invalid_password"})", "new pass \"quoted\""},
      {"\"" + exact + "\"", 200, R"({"result":"ok"})", exact},
      {R"("パスワード")", 200, R"({"result":"ok"})", "パスワード"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.substr(0, 40));
    const AdminResponse answer = set_password(kAliceId, R"({"password":)" + c.password + "}");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.reply);
    EXPECT_EQ(check(c.works), accounts::PasswordCheck::Verified);
  }
  EXPECT_EQ(check("old-password"), accounts::PasswordCheck::Rejected);
  EXPECT_EQ(changed.size(), 3u) << "only the changes that happened are announced";

  // An empty password clears it: the next login may set one.
  const AdminResponse cleared = set_password(kAliceId, R"({"password":""})");
  EXPECT_EQ(cleared.body, R"({"result":"ok"})");
  EXPECT_EQ(check("anything"), accounts::PasswordCheck::EmptyCredential);

  ASSERT_EQ(audit->entries.size(), 8u);
  EXPECT_EQ(audit->entries[0], AuditEntry("admin.password.change", "Alice", AuditOutcome::Success));
  EXPECT_EQ(audit->entries[1], AuditEntry("admin.password.change", "Alice", AuditOutcome::Rejected));
  EXPECT_EQ(audit->entries[7], AuditEntry("admin.password.clear", "Alice", AuditOutcome::Success));
}

TEST_F(AccountPasswordRoutesTest, IdsBodiesAndAccountsAnswerTheirWords) {
  const struct {
    std::string target;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"123", R"({"password":"p"})", 400, R"({"error":"invalid_user_id"})"},
      {std::string(kUnknownId), R"({"password":"p"})", 404, R"({"result":"unknown_user"})"},
      {std::string(kAliceId), "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `password` at line 1 column 2"},
      {std::string(kAliceId), R"({"password":"p","level":1})", 422,
       "Failed to deserialize the JSON body into the target type: level: unknown field `level`, expected `password` "
       "at line 1 column 23"},
  };
  for (const auto& c : cases) {
    const AdminResponse answer = set_password(c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(answer.body, c.reply) << c.target << " " << c.body;
  }
  // The bad id is not audited; the unknown account is, under the id it came with.
  ASSERT_EQ(audit->entries.size(), 1u);
  EXPECT_EQ(audit->entries[0], AuditEntry("admin.password.change", std::string(kUnknownId), AuditOutcome::Rejected));
  EXPECT_EQ(send("PUT", "/api/v1/admin/users/" + std::string(kAliceId) + "/password", R"({"password":"p"})", false)
                .status,
            401);
  EXPECT_EQ(check("old-password"), accounts::PasswordCheck::Verified);
  EXPECT_TRUE(changed.empty());
}

TEST_F(AccountPasswordRoutesTest, GeneratedPasswordSettingsStoreTheSwitchAndALongEnoughSecret) {
  const std::string path(kRouteGeneratedPassword);
  EXPECT_EQ(send("GET", path, "").body, R"({"enabled":true,"secretConfigured":false})");
  EXPECT_FALSE(accounts::generated_password_settings_exist(*database).value());

  // Fifteen characters are refused even in 45 bytes; nothing is stored and nothing audited.
  for (const std::string secret : {"fifteen-chars!!", "あいうえおかきくけこさしすせそ"}) {
    const AdminResponse refused = send("PUT", path, R"({"enabled":false,"secret":")" + secret + "\"}");
    EXPECT_EQ(refused.status, 400) << secret;
    EXPECT_EQ(refused.body, R"({"error":"invalid_generated_password_secret"})");
  }
  EXPECT_FALSE(accounts::generated_password_settings_exist(*database).value());
  EXPECT_TRUE(audit->entries.empty());

  const AdminResponse switched = send("PUT", path, R"({"enabled":false,"other":{"x":[1]}})");
  EXPECT_EQ(switched.body, R"({"enabled":false,"secretConfigured":true})");
  const auto random_secret = accounts::load_or_create_generated_password_secret(*database).value();

  const std::string text = "あいうえおかきくけこさしすせそた";
  const AdminResponse keyed = send("PUT", path, R"({"enabled":true,"secret":")" + text + "\"}");
  EXPECT_EQ(keyed.body, R"({"enabled":true,"secretConfigured":true})");
  const auto stored = accounts::load_or_create_generated_password_secret(*database).value();
  EXPECT_NE(stored, random_secret);
  EXPECT_EQ(stored, accounts::derive_password_secret(text).value());
  EXPECT_EQ(send("GET", path, "").body, R"({"enabled":true,"secretConfigured":true})");

  // An empty secret keeps the stored one.
  EXPECT_EQ(send("PUT", path, R"({"enabled":true,"secret":""})").status, 200);
  EXPECT_EQ(accounts::load_or_create_generated_password_secret(*database).value(), stored);

  const std::vector<AuditEntry> expected = {
      {"admin.password.generated.settings", "settings", AuditOutcome::Success},
      {"admin.password.generated.settings", "secret", AuditOutcome::Success},
      {"admin.password.generated.settings", "settings", AuditOutcome::Success},
      {"admin.password.generated.settings", "settings", AuditOutcome::Success},
  };
  EXPECT_EQ(audit->entries, expected);
  EXPECT_EQ(send("GET", path, "", false).status, 401);
}

TEST(AccountPasswordRoutesUnavailable, WithoutADatabaseEveryRouteAnswers503) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  auto state = std::make_shared<const AccountPasswordState>();
  admin_http::Router router = user_password_router(state);
  router.merge(generated_password_router(state));
  const admin_http::AdminService service = std::move(router).into_service();
  const admin_http::AuthenticatedAdmin admin;
  EXPECT_EQ(testing::call_route(runtime, service, "PUT", "/api/v1/admin/users/" + std::string(kAliceId) + "/password",
                                R"({"password":"p"})", admin)
                .body,
            R"({"error":"password_change_unavailable"})");
  EXPECT_EQ(testing::call_route(runtime, service, "GET", std::string(kRouteGeneratedPassword), "", admin).body,
            R"({"error":"generated_password_unavailable"})");
}

}  // namespace account_password_routes_test
}  // namespace korvane::admin_management
