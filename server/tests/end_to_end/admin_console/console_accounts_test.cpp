// The console's account and console-user changes over the real binary, signed in with a
// password: a password set through the API that a client then logs in with; a password reissue
// mailed to a real SMTP server (aiosmtpd on loopback) whose temporary password logs in and is
// redeemed once; and the console user renamed while its event stream stays open, with a rename
// to an online client's name refused.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "fakes/smtp_sink.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace console_accounts_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::string_view kAliceId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::uint16_t kPrivateMessage = 205;

class ConsoleAccountsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
      store_account(database, "alice", "old-password", 1, 0, admin::parse_uuid(kAliceId).value().bytes);
    }));
    ASSERT_NO_FATAL_FAILURE(serve_console());
    std::string failure;
    session = sign_in_admin(admin_port, failure);
    ASSERT_FALSE(session.empty()) << failure;
  }
  HttpAnswer send(std::string_view method, std::string_view target, std::string_view body,
                  std::vector<std::string> extra = {}) {
    std::vector<std::string> lines = session;
    lines.insert(lines.end(), extra.begin(), extra.end());
    return http_request(admin_port, method, target, lines, body);
  }
  // Whether a login of alice with the password is acknowledged, once any earlier session is gone.
  bool alice_logs_in(std::string_view password) {
    const auto answer = login_answer_once_free("alice", password);
    return answer && answer->type == 3;
  }
  static std::string revision_of(const HttpAnswer& answer) {
    const auto at = answer.body.find("\"revision\":");
    if (at == std::string::npos) return {};
    const auto start = at + 11;
    return answer.body.substr(start, answer.body.find_first_not_of("0123456789", start) - start);
  }
  std::string user_path(std::string_view tail) const { return "/api/v1/admin/users/" + std::string(kAliceId) + "/" + std::string(tail); }

  std::vector<std::string> session;
};

TEST_F(ConsoleAccountsEndToEnd, APasswordSetThroughTheApiLogsTheClientIn) {
  const HttpAnswer set = send("PUT", user_path("password"), R"({"password":"brand-new-pass"})");
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.body, R"({"result":"ok"})");
  EXPECT_TRUE(alice_logs_in("brand-new-pass")) << server->err_text();
  EXPECT_FALSE(alice_logs_in("old-password"));
  const HttpAnswer refused = send("PUT", user_path("password"), R"({"password":"tab\there"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"result":"invalid_password"})");
  EXPECT_EQ(send("PUT", "/api/v1/admin/users/123/password", R"({"password":"x"})").body,
            R"({"error":"invalid_user_id"})");
  EXPECT_EQ(server->err_text().find("brand-new"), std::string::npos) << "the password is never logged";
  stop();
}

TEST_F(ConsoleAccountsEndToEnd, AReissueMailsOneTemporaryPasswordThatIsRedeemedOnce) {
  if (!SmtpSink::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  SmtpSink sink(scratch / "sink", "plain");
  ASSERT_TRUE(sink.ready());
  const HttpAnswer smtp = send("PUT", "/api/v1/admin/settings/smtp",
                               R"({"host":"127.0.0.1","port":)" + std::to_string(sink.port()) +
                                   R"(,"transportSecurity":"none","authMode":"none","senderAddress":"nap@example.org"})");
  ASSERT_EQ(smtp.status, 200) << smtp.body;
  ASSERT_EQ(send("PUT", user_path("recovery-email"), R"({"address":"alice@example.org"})").status, 200);

  const HttpAnswer issued = send("POST", user_path("password-reissue"), "");
  EXPECT_EQ(issued.status, 200) << issued.body;
  EXPECT_EQ(issued.body, R"({"result":"issued"})");
  const auto mails = sink.messages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("X-Envelope-To: alice@example.org"), std::string::npos) << mails[0];
  const std::string password = mailed_password(mails[0]);
  ASSERT_EQ(password.size(), 12u) << mails[0];

  EXPECT_TRUE(alice_logs_in(password)) << server->err_text();
  EXPECT_EQ(sink.messages(2, 500ms).size(), 1u) << "one mail only";
  stop();
  EXPECT_EQ(server->err_text().find(password), std::string::npos);
  // The login redeemed it: no temporary password is pending any more.
  auto database = db::schema::open_main_database(root / "main.sqlite");
  ASSERT_TRUE(database);
  auto lease = database->reader();
  ASSERT_TRUE(lease);
  EXPECT_EQ(db::query_single_row(lease->connection(), "SELECT COUNT(*) FROM password_reissue_pending", {},
                                 db::read_integer_column)
                .value_or(-1),
            0);
}

TEST_F(ConsoleAccountsEndToEnd, ARenamedConsoleKeepsItsStreamAndAnOnlineNameIsRefused) {
  const std::string path = "/api/v1/admin/settings/console";
  const HttpAnswer read = send("GET", path, "");
  ASSERT_EQ(read.status, 200) << read.body;
  const std::string revision = revision_of(read);
  ASSERT_FALSE(revision.empty()) << read.body;

  OpenHttpStream stream(admin_port, "/api/v1/console/channel/stream", {session[0]});
  ASSERT_TRUE(stream.wait_for("\r\n\r\n", 5s)) << stream.received();
  ASSERT_TRUE(stream.received().starts_with("HTTP/1.1 200")) << stream.received();
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());

  const HttpAnswer renamed =
      send("PUT", path, R"({"consoleUsername":"Operator","consoleSpeed":3})", {"If-Match: " + revision});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_NE(renamed.body.find(R"("consoleUsername":"Operator")"), std::string::npos)
      << renamed.body;
  ASSERT_TRUE(bob->send(kPrivateMessage, "Operator hello operator"));
  EXPECT_TRUE(stream.wait_for(R"({"channel":"","kind":"private","sender":"bob","text":"hello operator"})", 10s))
      << stream.received() << server->err_text();

  const std::string next = revision_of(send("GET", path, ""));
  const HttpAnswer taken = send("PUT", path, R"({"consoleUsername":"BOB","consoleSpeed":3})", {"If-Match: " + next});
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(taken.body, R"({"error":"console_username_in_use"})");
  const HttpAnswer kept = send("GET", path, "");
  EXPECT_EQ(revision_of(kept), next) << "nothing was saved";
  EXPECT_NE(kept.body.find(R"("consoleUsername":"Operator")"), std::string::npos) << kept.body;
  EXPECT_EQ(server->err_text().find("KORVANE_CONSOLE_DEGRADED"), std::string::npos) << server->err_text();
  stop();
}

}  // namespace console_accounts_end_to_end
}  // namespace korvane::end_to_end
