// The password recovery routes over a real main database: the address round trip (trimmed,
// null when absent), the refusals with their ids, the reissue outcomes with their statuses and
// audit outcomes, and a reply that never carries the temporary password.

#include "admin/operations/password_recovery/password_recovery_routes.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "password_recovery_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_password_recovery {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;
using testing::RecordingTransport;
using testing::RecoveryDatabase;

class RecordingAudit : public admin_session_auth::AdminAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditOutcome outcome, std::optional<bool>) override {
    entries.emplace_back(std::string(actor), std::string(action), std::string(target), outcome);
  }
  std::vector<std::tuple<std::string, std::string, std::string, AuditOutcome>> entries;
};

class PasswordRecoveryRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = password_recovery_routes({store.database, {audit, store.database}, transport,
                                        protocol_text::ProtocolLocale::En,
                                        [this](std::string_view name) { issued.emplace_back(name); }})
                  .into_service();
  }
  AdminResponse send(std::string method, std::string target, std::string body = {}) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    request.request_extensions.insert(
        std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{"Admin"}));
    return rt::block_on(runtime, service(std::move(request)));
  }
  static std::string address_path(const std::string& id) { return "/api/v1/admin/users/" + id + "/recovery-email"; }
  static std::string reissue_path(const std::string& id) { return "/api/v1/admin/users/" + id + "/password-reissue"; }

  RecoveryDatabase store;
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::vector<std::string> issued;  // the accounts told to the linked servers, in order
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(PasswordRecoveryRoutesTest, TheAddressRoundTripAndItsRefusals) {
  const std::string id = admin::format_uuid(admin::Uuid{store.add_account("Alice", 1)});
  const std::string unknown = "00000000-0000-4000-8000-000000000001";
  struct Case {
    std::string method, path, body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"GET", address_path(id), "", 200, R"({"address":null})"},
      {"GET", address_path(unknown), "", 200, R"({"address":null})"},
      {"GET", address_path("not-a-uuid"), "", 400, R"({"error":"invalid_user_id"})"},
      {"PUT", address_path(id), R"({"address":"  alice@example.org  "})", 200, R"({"address":"alice@example.org"})"},
      {"GET", address_path(id), "", 200, R"({"address":"alice@example.org"})"},
      {"PUT", address_path(id), R"({"address":"   "})", 400, R"({"error":"invalid_recovery_email"})"},
      {"PUT", address_path(id), R"({"address":"a@b\r\nBcc: c@d"})", 400, R"({"error":"invalid_recovery_email"})"},
      {"PUT", address_path(id), R"({"address":"a\u0000b@c"})", 400, R"({"error":"invalid_recovery_email"})"},
      {"PUT", address_path(id), R"({"address":"jos\u00e9@x"})", 400, R"({"error":"invalid_recovery_email"})"},
      {"PUT", address_path(unknown), R"({"address":"x@y"})", 404, R"({"error":"account_not_found"})"},
      {"PUT", address_path("bad"), R"({"address":"x@y"})", 400, R"({"error":"invalid_user_id"})"},
      {"GET", address_path(id), "", 200, R"({"address":"alice@example.org"})"},
      {"DELETE", address_path(id), "", 200, R"({"address":null})"},
      {"DELETE", address_path(id), "", 200, R"({"address":null})"},
      {"GET", address_path(id), "", 200, R"({"address":null})"},
  };
  for (const Case& c : cases) {
    const AdminResponse answer = send(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.body;
    EXPECT_EQ(answer.body, c.reply) << c.method << " " << c.body;
  }
  // An unknown key is refused by the reader, before anything is audited.
  const std::size_t audited = audit->entries.size();
  EXPECT_EQ(send("PUT", address_path(id), R"({"address":"x@y","extra":1})").status, 422);
  EXPECT_EQ(audit->entries.size(), audited);
  ASSERT_FALSE(audit->entries.empty());
  EXPECT_EQ(audit->entries.front(), std::make_tuple(std::string("Admin"), std::string("admin.recovery_email.update"),
                                                    std::string("Alice"), AuditOutcome::Success));
}

TEST_F(PasswordRecoveryRoutesTest, ReissueOutcomesAnswerTheirStatuses) {
  const std::string alice = admin::format_uuid(admin::Uuid{store.add_account("Alice", 1)});
  const std::string root = admin::format_uuid(admin::Uuid{store.add_account("Root", 5)});
  ASSERT_EQ(send("PUT", address_path(root), R"({"address":"root@x"})").status, 200);
  struct Case {
    std::string id;
    std::function<void()> before;
    int status;
    std::string result;
    AuditOutcome audited;
  };
  const Case cases[] = {
      {"00000000-0000-4000-8000-000000000001", [] {}, 404, "unknown_target", AuditOutcome::Rejected},
      {root, [] {}, 403, "not_permitted", AuditOutcome::Rejected},
      {alice, [] {}, 409, "no_address", AuditOutcome::Rejected},
      {alice, [&] { ASSERT_EQ(send("PUT", address_path(alice), R"({"address":"alice@x"})").status, 200); }, 409,
       "smtp_unconfigured", AuditOutcome::Rejected},
      {alice,
       [&] {
         store.configure_smtp();
         transport->outcome = smtp_settings_store::SmtpOutcome::Unreachable;
       },
       502, "send_failed", AuditOutcome::Failure},
      {alice, [&] { transport->outcome = smtp_settings_store::SmtpOutcome::Success; }, 200, "issued",
       AuditOutcome::Success},
  };
  for (const Case& c : cases) {
    c.before();
    const AdminResponse answer = send("POST", reissue_path(c.id));
    EXPECT_EQ(answer.status, c.status) << c.result;
    EXPECT_EQ(answer.body, R"({"result":")" + c.result + R"("})");
    ASSERT_FALSE(audit->entries.empty());
    EXPECT_EQ(std::get<1>(audit->entries.back()), "admin.password.reissue.mailed");
    EXPECT_EQ(std::get<3>(audit->entries.back()), c.audited) << c.result;
    // Only a temporary password that was mailed and stored is told, as a password notice.
    EXPECT_EQ(issued, c.result == "issued" ? std::vector<std::string>{"Alice"} : std::vector<std::string>{})
        << c.result;
    issued.clear();
  }
  EXPECT_EQ(std::get<2>(audit->entries.back()), "Alice") << "the id, resolved to the account's name";
  EXPECT_EQ(send("POST", reissue_path("x")).status, 400);
  EXPECT_EQ(std::get<3>(audit->entries.back()), AuditOutcome::Rejected);
}

}  // namespace
}  // namespace korvane::admin_password_recovery
