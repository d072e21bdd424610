// The console's account and ban actions over the real binary, signed in with a password: every
// check answers its exact id before anything is stored, and a well-formed action runs the
// moderation operation as the console user: the level stored, the bans placed and lifted.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace admin_management_end_to_end {

using namespace test_helpers;

constexpr std::string_view kAliceId = "3b241101-e2bb-4255-8caf-4136c566a962";

class AdminManagementEndToEnd : public LoopbackServerTest {
 protected:
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(admin_port); }

  // Turns the password on through the loopback bypass and signs in: the cookie, CSRF and Origin
  // lines every later change carries.
  void sign_in() {
    std::string failure;
    session = sign_in_admin(admin_port, failure);
    ASSERT_FALSE(session.empty()) << failure;
  }
  HttpAnswer send(std::string_view method, std::string_view target, std::string_view body) {
    return http_request(admin_port, method, target, session, body);
  }

  static constexpr const char* kJson = "Content-Type: application/json";
  std::vector<std::string> session;
};

TEST_F(AdminManagementEndToEnd, ChecksAnswerTheirIdsAndTheActionsApply) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    store_account(database, "alice", "pw", 1, 0, admin::parse_uuid(kAliceId).value().bytes);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  ASSERT_NO_FATAL_FAILURE(sign_in());

  const std::string level = "/api/v1/admin/users/registered/" + std::string(kAliceId) + "/level";
  const HttpAnswer generated_off = send("PUT", "/api/v1/admin/settings/generated-password", R"({"enabled":false})");
  ASSERT_EQ(generated_off.status, 200) << generated_off.body;
  const struct {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"p","level":0})", 400,
       R"({"error":"invalid_user_level"})"},
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"p","level":5})", 400,
       R"({"error":"invalid_user_level"})"},
      // Generated passwords are off (below): an empty password is refused.
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"","level":1,"email":"x"})", 409,
       R"({"error":"registered_user_mutation_rejected"})"},
      // A typed password the rules refuse keeps the error id and names the field and the rule: the
      // minimum of 5 characters by default, and a password that is the user's own name.
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"abcd","level":1})", 409,
       R"({"error":"registered_user_mutation_rejected","field":"password","rule":"min-length","min":5})"},
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bobby","password":"BOBBY","level":1})", 409,
       R"({"error":"registered_user_mutation_rejected","field":"password","rule":"not-permitted"})"},
      {"PUT", level, R"({"level":5})", 400, R"({"error":"invalid_user_level"})"},
      {"PUT", level, R"({"level":0})", 200, R"({"ok":true})"},
      {"PUT", "/api/v1/admin/users/registered/00000000-0000-4000-8000-000000000000/level", R"({"level":2})", 404,
       R"({"error":"registered_user_not_found"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"  "})", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans", R"({"ipAddress":"10::1::2"})", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans", R"({"ipAddress":"2001:db8::/129"})", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","durationSecs":59})", 400,
       R"({"error":"invalid_ban_duration"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","durationSecs":2147483648})", 400,
       R"({"error":"invalid_ban_duration"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","reason":"line\nbreak"})", 400,
       R"({"error":"invalid_ban_reason"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","durationSecs":60,"reason":" spam "})", 201,
       R"({"ok":true})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","durationSecs":60})", 409, R"({"error":"ban_exists"})"},
      {"POST", "/api/v1/admin/bans", R"({"ipAddress":"2001:db8::/64","durationSecs":0})", 201, R"({"ok":true})"},
      {"POST", "/api/v1/admin/bans/unban", "{}", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans/unban", R"({"username":"alice","note":1})", 200, R"({"ok":true})"},
      {"POST", "/api/v1/admin/bans/unban", R"({"username":"alice"})", 404, R"({"error":"ban_not_found"})"},
      // No DELETE on these routes: the router's method answer.
      {"DELETE", "/api/v1/admin/bans", "", 405, ""},
      {"DELETE", level, "", 405, ""},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = send(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(answer.body, c.reply) << c.method << " " << c.target << " " << c.body;
  }
  // The reader's refusals and the path's, as plain text.
  const HttpAnswer no_password = send("POST", "/api/v1/admin/users/registered", R"({"username":"bob","level":1})");
  EXPECT_EQ(no_password.status, 422);
  EXPECT_EQ(no_password.header("content-type"), "text/plain; charset=utf-8");
  const HttpAnswer bad_id = send("PUT", "/api/v1/admin/users/registered/not-a-uuid/level", R"({"level":1})");
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_TRUE(bad_id.body.starts_with("Invalid URL: UUID parsing failed: ")) << bad_id.body;
  // A change without the CSRF token never reaches the handler.
  const HttpAnswer no_csrf = http_request(admin_port, "POST", "/api/v1/admin/bans", {session[0], origin(), kJson},
                                          R"({"username":"alice"})");
  EXPECT_EQ(no_csrf.status, 403);
  stop();

  auto database = db::schema::open_main_database(root / "main.sqlite");
  ASSERT_TRUE(database);
  EXPECT_EQ(accounts::count_registered_accounts(*database).value_or(0), 1u);
  EXPECT_EQ(accounts::read_account_level(*database, admin::parse_uuid(kAliceId).value().bytes).value(), 0);
  auto lease = database->reader();
  ASSERT_TRUE(lease);
  EXPECT_EQ(db::query_single_row(lease->connection(), "SELECT COUNT(*) FROM ban_entries", {}, db::read_integer_column)
                .value_or(-1),
            1);
}

}  // namespace admin_management_end_to_end
}  // namespace korvane::end_to_end
