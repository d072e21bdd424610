// The four account and ban handlers over a real main database with a backend double: input
// refused before the backend is called (nothing called, nothing audited), each backend outcome
// mapped to its status and audit outcome, the issued password returned once and kept out of the
// audit, and the "unavailable" answers while no backend is attached.

#include "admin/operations/management/routes/management_action_routes.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "admin_route_call.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_management {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;

using AuditEntry = std::tuple<std::string, std::string, std::string, AuditOutcome>;

class RecordingAudit : public admin_session_auth::AdminAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditOutcome outcome, std::optional<bool> state) override {
    EXPECT_FALSE(state);
    entries.emplace_back(std::string(actor), std::string(action), std::string(target), outcome);
  }
  std::vector<AuditEntry> entries;
};

// Answers what the test sets and records every call as one line.
class BackendDouble : public AdminManagementBackend {
 public:
  rt::Awaitable<RegisterUserResult> register_user(std::string name, protocol::SecretBytes password,
                                                  std::uint8_t level) override {
    calls.push_back("register " + name + " " + std::string(password.expose().view()) + " " + std::to_string(level));
    RegisterUserResult result{registered, std::nullopt, refusal};
    if (issued && password.empty()) result.issued_password = protocol::SecretBytes(*issued);
    co_return result;
  }
  rt::Awaitable<RegisteredUserOutcome> set_user_level(std::string user_name, std::uint8_t level) override {
    calls.push_back("level " + user_name + " " + std::to_string(level));
    co_return registered;
  }
  rt::Awaitable<AddBanOutcome> add_ban_entry(std::string target, std::optional<std::uint64_t> duration,
                                             std::string reason) override {
    calls.push_back("ban " + target + " " + (duration ? std::to_string(*duration) : "-") + " [" + reason + "]");
    co_return added;
  }
  rt::Awaitable<RemoveBanOutcome> remove_ban_entry(std::string target, std::string reason) override {
    calls.push_back("unban " + target + " [" + reason + "]");
    co_return removed;
  }

  // The user actions are tested in user_action_routes_test.cpp.
  rt::Awaitable<UserChangeOutcome> moderate_online_user(std::string, OnlineModeration, std::uint8_t,
                                                        std::string) override {
    co_return UserChangeOutcome{};
  }
  rt::Awaitable<std::expected<std::optional<std::string>, ManagementChangeResult>> online_user_address(
      std::string) override {
    co_return std::unexpected(ManagementChangeResult::Unavailable);
  }
  rt::Awaitable<RegisteredUserOutcome> unregister_user(std::string) override {
    co_return RegisteredUserOutcome::Unavailable;
  }
  rt::Awaitable<UserChangeOutcome> toggle_muzzle(std::string, std::string) override { co_return UserChangeOutcome{}; }
  rt::Awaitable<UserChangeOutcome> toggle_registered_cloak(AccountIdBytes) override { co_return UserChangeOutcome{}; }
  rt::Awaitable<ManagementChangeResult> set_registered_friend(AccountIdBytes, bool, std::string) override {
    co_return ManagementChangeResult::Unavailable;
  }

  RegisteredUserOutcome registered = RegisteredUserOutcome::Success;
  std::optional<std::string> issued;
  std::optional<RegistrationRefusal> refusal;
  AddBanOutcome added = AddBanOutcome::Success;
  RemoveBanOutcome removed = RemoveBanOutcome::Success;
  std::vector<std::string> calls;
};

constexpr std::string_view kAliceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ManagementActionRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    accounts::AccountWrite write;
    write.level = 1;
    write.username = "alice";
    write.credential = protocol::SecretBytes(std::string_view("pw"));
    write.created_by = "test";
    write.last_set_by = "test";
    auto id = admin::parse_uuid(kAliceId);
    ASSERT_TRUE(id);
    write.new_id = id->bytes;
    ASSERT_TRUE(accounts::register_or_update_account(*database, write));
    attach(backend);
  }

  void attach(std::shared_ptr<AdminManagementBackend> attached) {
    service = management_action_router(std::make_shared<const ManagementActionState>(
                                           ManagementActionState{std::move(attached), *database, {audit, *database}}))
                  .into_service();
  }

  AdminResponse send(std::string method, std::string target, std::string body, bool with_admin = true) {
    return testing::call_route(runtime, service, std::move(method), std::move(target), std::move(body),
                               with_admin ? std::optional(admin_http::AuthenticatedAdmin{}) : std::nullopt);
  }
  std::string level_path(std::string_view id) const {
    return "/api/v1/admin/users/registered/" + std::string(id) + "/level";
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  std::shared_ptr<BackendDouble> backend = std::make_shared<BackendDouble>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

struct Refusal {
  std::string method;
  std::string target;
  std::string body;
  int status;
  std::string reply;
};

TEST_F(ManagementActionRoutesTest, InputRefusedBeforeTheBackend) {
  const std::string level = level_path(kAliceId);
  const Refusal cases[] = {
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"p","level":0})", 400,
       R"({"error":"invalid_user_level"})"},
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"p","level":5})", 400,
       R"({"error":"invalid_user_level"})"},
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bob","level":1})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `password` at line 1 column 28"},
      {"PUT", level, R"({"level":5})", 400, R"({"error":"invalid_user_level"})"},
      {"PUT", level_path("0f8fad5b"), R"({"level":1})", 400,
       "Invalid URL: UUID parsing failed: invalid length 8, expected 32, 36, 38 or 45 characters"},
      {"POST", "/api/v1/admin/bans", "{}", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"  "})", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"*","ipAddress":"*"})", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"a b"})", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans", R"({"ipAddress":"fe80::1%eth0"})", 400, R"({"error":"invalid_ban_target"})"},
      {"POST", "/api/v1/admin/bans", R"({"ipAddress":"999.1.2.3"})", 400, R"({"error":"invalid_ban_address"})"},
      {"POST", "/api/v1/admin/bans", R"({"ipAddress":"10.0.0.0/33"})", 400, R"({"error":"invalid_ban_address"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","durationSecs":59})", 400,
       R"({"error":"invalid_ban_duration"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","durationSecs":2147483648})", 400,
       R"({"error":"invalid_ban_duration"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","reason":"a\nb"})", 400,
       R"({"error":"invalid_ban_reason"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice","expires":60})", 422,
       "Failed to deserialize the JSON body into the target type: expires: unknown field `expires`, expected one of "
       "`username`, `ipAddress`, `durationSecs`, `reason` at line 1 column 29"},
      {"POST", "/api/v1/admin/bans/unban", R"({"username":" ","ipAddress":""})", 400,
       R"({"error":"invalid_ban_target"})"},
  };
  for (const Refusal& c : cases) {
    const AdminResponse reply = send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  EXPECT_TRUE(backend->calls.empty());
  EXPECT_TRUE(audit->entries.empty());
  // Without the administrator: a bare 401.
  const AdminResponse anonymous = send("POST", "/api/v1/admin/bans", R"({"username":"alice"})", false);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "");
}

TEST_F(ManagementActionRoutesTest, RegistrationIssuesThePasswordOnce) {
  backend->issued = "Gen3rated!";
  const AdminResponse issued = send("POST", "/api/v1/admin/users/registered",
                                    R"({"username":"bob","password":"","level":1,"email":"x"})");
  EXPECT_EQ(issued.status, 201);
  EXPECT_EQ(issued.body, R"({"generatedPassword":"Gen3rated!","ok":true})");
  const AdminResponse given =
      send("POST", "/api/v1/admin/users/registered", R"({"username":"carol","password":"mine","level":4})");
  EXPECT_EQ(given.status, 201);
  EXPECT_EQ(given.body, R"({"generatedPassword":null,"ok":true})");
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"register bob  1", "register carol mine 4"}));
  // Only the issued password is audited, under the user's name and never with the password.
  EXPECT_EQ(audit->entries, (std::vector<AuditEntry>{
                                {"loopback-admin", "admin.password.generated", "bob", AuditOutcome::Success}}));
}

// A registration refused for its name answers the reason's own id, a taken name as a conflict.
TEST_F(ManagementActionRoutesTest, RegistrationRefusedForItsName) {
  using F = RegistrationRefusal;
  const struct {
    F refusal;
    int status;
    std::string body;
  } cases[] = {
      {F::NameMissing, 400, R"({"error":"username_required"})"},
      {F::NameTooLong, 400, R"({"error":"username_too_long"})"},
      {F::NameNotAscii, 400, R"({"error":"username_not_ascii"})"},
      {F::NameInvalid, 400, R"({"error":"invalid_username"})"},
      {F::NameTaken, 409, R"({"error":"username_taken"})"},
  };
  backend->registered = RegisteredUserOutcome::Rejected;
  for (const auto& c : cases) {
    backend->refusal = c.refusal;
    const AdminResponse reply =
        send("POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"p","level":2})");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_TRUE(audit->entries.empty());
}

TEST_F(ManagementActionRoutesTest, RegisteredUserOutcomes) {
  using O = RegisteredUserOutcome;
  const struct {
    O outcome;
    int registration_status;
    int level_status;
    std::string body;
    AuditOutcome audited;
  } cases[] = {
      {O::Success, 201, 200, R"({"ok":true})", AuditOutcome::Success},
      {O::NotFound, 404, 404, R"({"error":"registered_user_not_found"})", AuditOutcome::Rejected},
      {O::Rejected, 409, 409, R"({"error":"registered_user_mutation_rejected"})", AuditOutcome::Rejected},
      {O::Refused, 503, 503, R"({"error":"registered_user_mutation_unavailable"})", AuditOutcome::Rejected},
      {O::Unavailable, 503, 503, R"({"error":"registered_user_mutation_unavailable"})", AuditOutcome::Failure},
  };
  for (const auto& c : cases) {
    backend->registered = c.outcome;
    audit->entries.clear();
    const AdminResponse registered =
        send("POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"p","level":2})");
    EXPECT_EQ(registered.status, c.registration_status);
    if (c.outcome != O::Success) {
      EXPECT_EQ(registered.body, c.body);
    }
    EXPECT_TRUE(audit->entries.empty());
    // The id in upper case without hyphens is the same account.
    const AdminResponse changed = send("PUT", level_path("0F8FAD5BD9CB469FA16570867728950E"), R"({"level":0})");
    EXPECT_EQ(changed.status, c.level_status);
    EXPECT_EQ(changed.body, c.body);
    EXPECT_EQ(audit->entries, (std::vector<AuditEntry>{{"loopback-admin", "admin.user.level", "alice 0", c.audited}}));
  }
  // An id of no account: 404 without asking the backend or auditing.
  backend->calls.clear();
  audit->entries.clear();
  const AdminResponse unknown = send("PUT", level_path("00000000-0000-4000-8000-000000000000"), R"({"level":1})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"registered_user_not_found"})");
  EXPECT_TRUE(backend->calls.empty());
  EXPECT_TRUE(audit->entries.empty());
}

TEST_F(ManagementActionRoutesTest, BanOutcomes) {
  const struct {
    AddBanOutcome outcome;
    int status;
    std::string body;
    AuditOutcome audited;
  } added[] = {
      {AddBanOutcome::Success, 201, R"({"ok":true})", AuditOutcome::Success},
      {AddBanOutcome::DurationRefused, 400, R"({"error":"invalid_ban_duration"})", AuditOutcome::Rejected},
      {AddBanOutcome::BanExists, 409, R"({"error":"ban_exists"})", AuditOutcome::Rejected},
      {AddBanOutcome::TargetRefused, 400, R"({"error":"invalid_ban_target"})", AuditOutcome::Rejected},
      {AddBanOutcome::Unavailable, 503, R"({"error":"ban_unavailable"})", AuditOutcome::Failure},
  };
  for (const auto& c : added) {
    backend->added = c.outcome;
    audit->entries.clear();
    const AdminResponse reply =
        send("POST", "/api/v1/admin/bans", R"({"username":" alice ","ipAddress":"::1","durationSecs":0,"reason":" spam "})");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(audit->entries, (std::vector<AuditEntry>{{"loopback-admin", "admin.ban.add", "alice!::1", c.audited}}));
  }
  EXPECT_EQ(backend->calls.front(), "ban alice!::1 0 [spam]");

  const struct {
    RemoveBanOutcome outcome;
    int status;
    std::string body;
    AuditOutcome audited;
  } removed[] = {
      {RemoveBanOutcome::Success, 200, R"({"ok":true})", AuditOutcome::Success},
      {RemoveBanOutcome::NotFound, 404, R"({"error":"ban_not_found"})", AuditOutcome::Rejected},
      {RemoveBanOutcome::Unavailable, 503, R"({"error":"ban_removal_unavailable"})", AuditOutcome::Failure},
  };
  for (const auto& c : removed) {
    backend->removed = c.outcome;
    audit->entries.clear();
    // No character check on removal, and unknown keys are skipped.
    const AdminResponse reply =
        send("POST", "/api/v1/admin/bans/unban", R"({"ipAddress":" 10.0.0.1 ","reason":"appeal","note":1})");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(audit->entries, (std::vector<AuditEntry>{{"loopback-admin", "admin.ban.remove", "*!10.0.0.1", c.audited}}));
  }
  EXPECT_EQ(backend->calls.back(), "unban *!10.0.0.1 [appeal]");
}

TEST_F(ManagementActionRoutesTest, WithoutABackendEveryActionIsUnavailable) {
  attach(nullptr);
  const struct {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", "/api/v1/admin/users/registered", R"({"username":"bob","password":"","level":1})", 503,
       R"({"error":"registered_user_mutation_unavailable"})"},
      {"PUT", level_path(kAliceId), R"({"level":3})", 503, R"({"error":"registered_user_mutation_unavailable"})"},
      {"POST", "/api/v1/admin/bans", R"({"username":"alice"})", 503, R"({"error":"ban_unavailable"})"},
      {"POST", "/api/v1/admin/bans/unban", R"({"username":"alice"})", 503, R"({"error":"ban_removal_unavailable"})"},
  };
  for (const auto& c : cases) {
    const AdminResponse reply = send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.reply) << c.target;
  }
  EXPECT_EQ(audit->entries, (std::vector<AuditEntry>{
                                {"loopback-admin", "admin.user.level", "alice 3", AuditOutcome::Failure},
                                {"loopback-admin", "admin.ban.add", "alice!*", AuditOutcome::Failure},
                                {"loopback-admin", "admin.ban.remove", "alice!*", AuditOutcome::Failure},
                            }));
}

}  // namespace
}  // namespace korvane::admin_management
