// The SMTP settings routes over a real main database and a fake transport: the view of a fresh
// database, the API words, the validation reply, the password never answered, the stored
// password given only to the stored host, one test at a time, and the audit outcomes.

#include "admin/settings/smtp_settings/smtp_settings_routes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_smtp_settings {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;
using smtp_settings_store::SmtpOutcome;

class RecordingAudit : public admin_session_auth::AdminAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view,
                           AuditOutcome outcome, std::optional<bool>) override {
    std::lock_guard lock(mutex);
    entries.emplace_back(std::string(actor), std::string(action), outcome);
  }
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, AuditOutcome>> entries;
};

// Answers `outcome`; while `hold` is set each test waits until released.
class FakeTransport : public smtp_settings_store::MailTransport {
 public:
  SmtpOutcome test_connection(const smtp_settings_store::SmtpTransportSettings& settings,
                              const std::optional<protocol::SecretBytes>& password) override {
    std::unique_lock lock(mutex);
    ++tests;
    last_host = settings.host;
    last_password = password ? std::optional<std::string>(password->expose().view()) : std::nullopt;
    entered.notify_all();
    released.wait(lock, [&] { return !hold; });
    return outcome;
  }
  SmtpOutcome send_message(const smtp_settings_store::SmtpTransportSettings&,
                           const std::optional<protocol::SecretBytes>&,
                           const smtp_settings_store::MailMessage&) override {
    return SmtpOutcome::Success;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable entered, released;
  bool hold = false;
  int tests = 0;
  std::string last_host;
  std::optional<std::string> last_password;
  SmtpOutcome outcome = SmtpOutcome::Success;
};

constexpr std::string_view kSaved =
    R"({"host":"mail.example","port":587,"transportSecurity":"STARTTLS","authMode":"username/password",)"
    R"("username":"bob","password":"stored-secret","senderAddress":"noreply@example.org"})";

class SmtpSettingsRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    service = smtp_settings_routes({*database, {audit, *database}, transport}).into_service();
  }

  AdminRequest request(std::string method, std::string target, std::string body) {
    AdminRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers.add("Content-Type", "application/json");
    r.body = std::move(body);
    r.request_extensions.insert(
        std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{"Admin"}));
    return r;
  }
  AdminResponse send(std::string method, std::string target, std::string body = {}) {
    return rt::block_on(runtime, service(request(std::move(method), std::move(target), std::move(body))));
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  admin_http::AdminService service;
};

TEST_F(SmtpSettingsRoutesTest, AFreshDatabaseAnswersTheDefaultsAndAnAnonymousRequestNothing) {
  const AdminResponse got = send("GET", std::string(kSmtpSettingsPath));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body,
            R"({"host":"","port":587,"transportSecurity":"STARTTLS","authMode":"username/password","username":"",)"
            R"("passwordConfigured":false,"senderAddress":""})");
  AdminRequest anonymous = request("GET", std::string(kSmtpSettingsPath), "");
  anonymous.request_extensions = {};
  const AdminResponse refused = rt::block_on(runtime, service(std::move(anonymous)));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "");
}

TEST_F(SmtpSettingsRoutesTest, PutAnswersTheViewWithoutThePasswordAndRefusesOtherWords) {
  const AdminResponse saved = send("PUT", std::string(kSmtpSettingsPath), std::string(kSaved));
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body.find("stored-secret"), std::string::npos);
  EXPECT_NE(saved.body.find(R"("passwordConfigured":true)"), std::string::npos);

  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"host":"h","port":25,"transportSecurity":"starttls","authMode":"none"})", 400,
       R"({"error":"unsupported_smtp_method"})"},
      {R"({"host":"h","port":25,"transportSecurity":"none","authMode":"username-password"})", 400,
       R"({"error":"unsupported_smtp_method"})"},
      {R"({"host":"   ","port":25,"transportSecurity":"none","authMode":"none","senderAddress":"a@b"})", 400,
       R"({"detail":"SMTP host is required","error":"invalid_smtp_settings","field":"host"})"},
      {R"({"host":"h","port":25,"transportSecurity":"implicit TLS","authMode":"none"})", 400,
       R"({"detail":"SMTP sender address is required","error":"invalid_smtp_settings","field":"senderAddress"})"},
      {R"({"host":"other","port":25,"transportSecurity":"none","authMode":"username/password","username":"u",)"
       R"("senderAddress":"a@b"})",
       400,
       R"({"detail":"SMTP password is required for username/password authentication","error":"invalid_smtp_settings",)"
       R"("field":"password"})"},
  };
  for (const Case& c : cases) {
    const AdminResponse answer = send("PUT", std::string(kSmtpSettingsPath), c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.reply) << c.body;
  }
  const AdminResponse after = send("GET", std::string(kSmtpSettingsPath));
  EXPECT_EQ(after.body, saved.body) << "refusals changed nothing";
  ASSERT_EQ(audit->entries.size(), 6u);
  EXPECT_EQ(audit->entries[0], std::make_tuple(std::string("Admin"), std::string("admin.smtp.update"),
                                               AuditOutcome::Success));
  EXPECT_EQ(std::get<2>(audit->entries[1]), AuditOutcome::Rejected);
}

TEST_F(SmtpSettingsRoutesTest, TheStoredPasswordGoesOnlyToTheStoredHost) {
  ASSERT_EQ(send("PUT", std::string(kSmtpSettingsPath), std::string(kSaved)).status, 200);
  const std::string same =
      R"({"host":" mail.example ","port":587,"transportSecurity":"STARTTLS","authMode":"username/password","username":"bob"})";
  EXPECT_EQ(send("POST", std::string(kSmtpTestPath), same).body, R"({"result":"success"})");
  EXPECT_EQ(transport->last_password, std::optional<std::string>("stored-secret"));

  const std::string other =
      R"({"host":"evil.example","port":587,"transportSecurity":"STARTTLS","authMode":"username/password","username":"bob"})";
  const std::string other_case =
      R"({"host":"MAIL.example","port":587,"transportSecurity":"STARTTLS","authMode":"username/password","username":"bob"})";
  EXPECT_EQ(send("POST", std::string(kSmtpTestPath), other).body, R"({"result":"incomplete"})");
  EXPECT_EQ(send("POST", std::string(kSmtpTestPath), other_case).body, R"({"result":"incomplete"})");
  EXPECT_EQ(transport->tests, 1) << "no connection without a password";

  // Without authentication another host is tried, with no password.
  const std::string open = R"({"host":"evil.example","port":25,"transportSecurity":"none","authMode":"none"})";
  transport->outcome = SmtpOutcome::Unreachable;
  EXPECT_EQ(send("POST", std::string(kSmtpTestPath), open).body, R"({"result":"unreachable"})");
  EXPECT_EQ(transport->last_host, "evil.example");
  EXPECT_EQ(transport->last_password, std::nullopt);
  EXPECT_EQ(std::get<2>(audit->entries.back()), AuditOutcome::Failure);
  EXPECT_NE(send("GET", std::string(kSmtpSettingsPath)).body.find(R"("host":"mail.example")"), std::string::npos)
      << "a test never changes the stored settings";
}

TEST_F(SmtpSettingsRoutesTest, TwoTestsAtOnceGive429) {
  transport->hold = true;
  const std::string body = R"({"host":"mail.example","port":25,"transportSecurity":"none","authMode":"none"})";
  auto first = rt::spawn(runtime, service(request("POST", std::string(kSmtpTestPath), body)));
  {
    std::unique_lock lock(transport->mutex);
    transport->entered.wait(lock, [&] { return transport->tests == 1; });
  }
  const AdminResponse second = send("POST", std::string(kSmtpTestPath), body);
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(second.body, R"({"error":"smtp_test_busy"})");
  transport->release();
  auto done = rt::block_on(runtime, first.join());
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->body, R"({"result":"success"})");
  EXPECT_EQ(send("POST", std::string(kSmtpTestPath), body).status, 200) << "the permit came back";
  EXPECT_EQ(transport->tests, 2);
}

}  // namespace
}  // namespace korvane::admin_smtp_settings
