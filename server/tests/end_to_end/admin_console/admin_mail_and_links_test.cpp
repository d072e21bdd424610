// The outgoing mail, the password reissue, FaceNap compatibility and the linked servers over the
// real binary and a real SMTP server (aiosmtpd): the connection test against the sink and a
// closed port, a reissue whose mailed password a real client logs in with, the CryptID key
// stored and never shown, the linked-server round trip with the guild clash, and the redirect
// revision check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clients/admin_settings_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "fakes/smtp_sink.hpp"
#include "storage/db/statement.hpp"

namespace korvane::test_helpers {
namespace {

constexpr std::string_view kAliceId = "5f0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr std::string_view kCryptidKey = "Unshown-CryptID-Key-42";

class AdminMailAndLinksTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    if (!SmtpSink::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    // A certificate for 127.0.0.1 that the server trusts as its outgoing CA file.
    cert = scratch / "cert.pem";
    key = scratch / "key.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                             "subjectAltName=IP:127.0.0.1 -keyout " + key.native() + " -out " + cert.native() +
                             " >/dev/null 2>&1";
    have_cert = std::system(make.c_str()) == 0;
    if (have_cert) ::setenv("KORVANE_OUTGOING_CA_FILE", cert.c_str(), 1);
    const auto id = admin_id();
    ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [&](const db::MainDatabase& database) {
      store_account(database, "Alice", "old-password", 1, 0, id);
      auto c = database.writer();
      ASSERT_TRUE(c);
      ASSERT_TRUE(db::execute_statement(*c,
                                        "INSERT INTO guild_peers (hostname, port, enabled, key_ciphertext) VALUES "
                                        "('guild.example', 7777, 1, x'00')")
                      .has_value());
    }));
    ASSERT_NO_FATAL_FAILURE(serve_console());
  }
  static accounts::AccountId admin_id() {
    accounts::AccountId id{};
    const std::string hex = "5f0c1a2b3c4d4e5f8a9b0c1d2e3f4a5b";
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return id;
  }
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(admin_port); }
  HttpAnswer change(std::string_view method, std::string_view path, std::string_view body,
                    std::vector<std::string> extra = {}) {
    extra.push_back(origin());
    extra.push_back("Content-Type: application/json");
    return http_request(admin_port, method, path, extra, body);
  }
  void TearDown() override { ::unsetenv("KORVANE_OUTGOING_CA_FILE"); }
  HttpAnswer get(std::string_view path) { return http_request(admin_port, "GET", path); }
  std::string test_body(std::uint16_t smtp_port, std::string_view security, std::string_view password) {
    return R"({"host":"127.0.0.1","port":)" + std::to_string(smtp_port) + R"(,"transportSecurity":")" +
           std::string(security) + R"(","authMode":"username/password","username":"relay","password":")" +
           std::string(password) + R"("})";
  }

  std::filesystem::path cert, key;
  bool have_cert = false;
  std::string smtp_body(std::uint16_t smtp_port) {
    return R"({"host":"127.0.0.1","port":)" + std::to_string(smtp_port) +
           R"(,"transportSecurity":"none","authMode":"none","senderAddress":"korvane@example.org"})";
  }
};

TEST_F(AdminMailAndLinksTest, TheConnectionTestReachesTheSinkAndNotAClosedPort) {
  SmtpSink sink(scratch / "sink", "plain");
  ASSERT_TRUE(sink.ready());
  const HttpAnswer reached = change("POST", "/api/v1/admin/settings/smtp/test", smtp_body(sink.port()));
  EXPECT_EQ(reached.status, 200) << reached.body;
  EXPECT_EQ(reached.body, R"({"result":"success"})");
  const ReservedPort closed_port;  // held and never listening: nothing can answer on it
  const HttpAnswer closed = change("POST", "/api/v1/admin/settings/smtp/test", smtp_body(closed_port.port()));
  EXPECT_EQ(closed.body, R"({"result":"unreachable"})");
  EXPECT_EQ(get("/api/v1/admin/settings/smtp").body.find("127.0.0.1"), std::string::npos) << "a test stores nothing";
  stop();
}

TEST_F(AdminMailAndLinksTest, StarttlsAndImplicitTlsAreVerifiedAndTheLoginChecked) {
  if (!have_cert) GTEST_SKIP() << "no openssl program to make a test certificate";
  SmtpSink starttls(scratch / "starttls", "starttls", cert, key, "relay:secret");
  SmtpSink implicit(scratch / "implicit", "implicit", cert, key);
  SmtpSink plain(scratch / "plain", "plain");
  ASSERT_TRUE(starttls.ready() && implicit.ready() && plain.ready());
  const std::string test = "/api/v1/admin/settings/smtp/test";
  EXPECT_EQ(change("POST", test, test_body(starttls.port(), "STARTTLS", "secret")).body, R"({"result":"success"})");
  EXPECT_EQ(change("POST", test, test_body(starttls.port(), "STARTTLS", "wrong")).body,
            R"({"result":"authentication_rejected"})");
  EXPECT_EQ(change("POST", test, test_body(implicit.port(), "implicit TLS", "any")).body, R"({"result":"success"})")
      << "a server that asks for no login";
  EXPECT_EQ(change("POST", test, test_body(plain.port(), "STARTTLS", "secret")).body, R"({"result":"unreachable"})")
      << "a server without STARTTLS fails the test";
  stop();
}

TEST_F(AdminMailAndLinksTest, AReissuedPasswordArrivesByMailAndLogsTheUserIn) {
  SmtpSink sink(scratch / "sink", "plain");
  ASSERT_TRUE(sink.ready());
  ASSERT_EQ(change("PUT", "/api/v1/admin/settings/smtp", smtp_body(sink.port())).status, 200);
  const std::string address_path = "/api/v1/admin/users/" + std::string(kAliceId) + "/recovery-email";
  const HttpAnswer stored = change("PUT", address_path, R"({"address":" alice@example.org "})");
  EXPECT_EQ(stored.body, R"({"address":"alice@example.org"})");
  EXPECT_EQ(get(address_path).body, R"({"address":"alice@example.org"})");

  const HttpAnswer issued = change("POST", "/api/v1/admin/users/" + std::string(kAliceId) + "/password-reissue", "");
  EXPECT_EQ(issued.status, 200) << issued.body;
  EXPECT_EQ(issued.body, R"({"result":"issued"})");
  const auto mails = sink.messages(1);
  ASSERT_EQ(mails.size(), 1u);
  const std::string& mail = mails[0];
  EXPECT_NE(mail.find("X-Envelope-To: alice@example.org"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: =?UTF-8?B?"), std::string::npos);
  const std::string password = mailed_password(mail);
  ASSERT_EQ(password.size(), 12u) << mail;
  EXPECT_EQ(server->err_text().find(password), std::string::npos) << "the password is never logged";
  EXPECT_EQ(issued.body.find(password), std::string::npos);

  // The mailed password logs Alice in; while she is on, the same login again is refused.
  auto client = log_in("Alice", password);
  ASSERT_FALSE(HasFailure());
  LoopbackFrameConnection again(port);
  again.send(2, client_login_payload("Alice", password));
  const auto refused = again.next(std::chrono::seconds(10));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->type, 3) << refused->payload;
  client.reset();
  // The old password is gone: the temporary one is now the account's.
  const auto old = login_answer_once_free("Alice", "old-password");
  ASSERT_TRUE(old);
  EXPECT_NE(old->type, 3) << old->payload;
  stop();
}

TEST_F(AdminMailAndLinksTest, TheCryptidKeyIsStoredKeptAndNeverShown) {
  const HttpAnswer keyed = change("PUT", "/api/v1/admin/settings/facenap-compat",
                                  R"({"cryptidLoginEnabled":true,"cryptidKey":")" + std::string(kCryptidKey) + R"("})");
  EXPECT_EQ(keyed.body, R"({"cryptidLoginEnabled":true,"cryptidKeyConfigured":true})");
  const HttpAnswer kept = change("PUT", "/api/v1/admin/settings/facenap-compat", R"({"cryptidLoginEnabled":false})");
  EXPECT_EQ(kept.body, R"({"cryptidLoginEnabled":false,"cryptidKeyConfigured":true})");
  const HttpAnswer read = get("/api/v1/admin/settings/facenap-compat");
  EXPECT_EQ(read.body, kept.body);
  stop();
  EXPECT_EQ(server->err_text().find(kCryptidKey), std::string::npos);
  auto database = db::schema::open_main_database(root / "main.sqlite");
  ASSERT_TRUE(database);
  auto c = database->reader();
  ASSERT_TRUE(c);
  auto section = db::query_single_row(*c, "SELECT json_value FROM app_settings WHERE section = 'facenap_compat'", {},
                                      db::read_text_column);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->find(kCryptidKey), std::string::npos) << *section;
  EXPECT_NE(section->find(R"("cryptidKey":")"), std::string::npos);
  // After a restart the key is still configured.
  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_EQ(get("/api/v1/admin/settings/facenap-compat").body, kept.body);
  stop();
}

TEST_F(AdminMailAndLinksTest, LinkedServersRoundTripAndTheRedirectRevisionIsChecked) {
  const std::string path = "/api/v1/admin/linked-servers";
  const HttpAnswer created = change("POST", path, R"({"hostname":"Hub.Example","port":8888,"enabled":true,"password":"pw"})");
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body,
            R"({"hostname":"Hub.Example","port":8888,"enabled":true,"hasPassword":true,"restartRequired":false})");
  EXPECT_EQ(change("POST", path, R"({"hostname":"hub.example","port":8888,"enabled":true,"password":"pw"})").status,
            409);
  const HttpAnswer guild = change("POST", path, R"({"hostname":"guild.example","port":8888,"enabled":true,"password":"pw"})");
  EXPECT_EQ(guild.status, 409);
  EXPECT_EQ(guild.body, R"({"error":"registered_as_guild"})");
  const HttpAnswer updated = change("PUT", path, R"({"hostname":"hub.example","port":8888,"enabled":false,"comment":"x"})");
  EXPECT_EQ(updated.status, 200) << updated.body;
  EXPECT_NE(updated.body.find(R"("enabled":false)"), std::string::npos);
  const HttpAnswer removed = change("DELETE", path, R"({"hostname":"hub.example","port":8888})");
  EXPECT_EQ(removed.body,
            R"({"hostname":"hub.example","port":8888,"enabled":null,"hasPassword":false,"restartRequired":false})");
  EXPECT_EQ(change("DELETE", path, R"({"hostname":"hub.example","port":8888})").status, 404);
  // The link layer runs, so a connect to the server just removed is told that it is not found.
  const HttpAnswer connect = change("POST", path + "/connect", R"({"hostname":"hub.example","port":8888})");
  EXPECT_EQ(connect.status, 404);
  EXPECT_EQ(connect.body, R"({"error":"linked_server_not_found"})");

  const HttpAnswer redirect = get("/api/v1/admin/settings/redirect");
  ASSERT_EQ(redirect.status, 200);
  const std::string revision = revision_in_body(redirect.body);
  ASSERT_FALSE(revision.empty());
  const std::string body = R"({"redirectEnabled":true,"redirectPorts":[8888,8875,8888]})";
  const HttpAnswer saved = change("PUT", "/api/v1/admin/settings/redirect", body, {"If-Match: \"" + revision + "\""});
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find(R"("redirectPorts":[8888,8875])"), std::string::npos) << saved.body;
  const HttpAnswer stale = change("PUT", "/api/v1/admin/settings/redirect",
                                  R"({"redirectEnabled":false,"redirectPorts":[]})", {"If-Match: " + revision});
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body, R"({"error":"revision_conflict"})");
  EXPECT_EQ(get("/api/v1/admin/settings/redirect").body, saved.body);
  stop();
}

}  // namespace
}  // namespace korvane::test_helpers
