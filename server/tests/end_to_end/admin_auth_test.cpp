// The administrator's sign-in over the real binary: the loopback bypass, turning the password
// on through the admin-access settings, the sign-in limiter, the cookie and the CSRF token,
// and an access-control rule that refuses a real client's login on the client port.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_http.hpp"
#include "loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace admin_auth_end_to_end {

using namespace test_helpers;

constexpr const char* kJson = "Content-Type: application/json";

class AdminAuthEndToEnd : public LoopbackServerTest {
 protected:
  // The server on the prepared data root, its console on `admin` (127.0.0.1 or [::1]).
  void serve_console(const std::string& admin) {
    admin_port = free_loopback_port();
    admin_ipv6 = admin.starts_with("[");
    server.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind",
                                            admin + ":" + std::to_string(admin_port)});
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Any answer will do: with a password required the probe itself is refused.
      if (get("/api/v1/ready").status != 0) return;
      ::usleep(100'000);
    }
    FAIL() << "the console never answered: " << server->err_text();
  }
  std::string origin() const {
    return "Origin: http://" + std::string(admin_ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(admin_port);
  }
  HttpAnswer get(std::string_view target, std::vector<std::string> headers = {}) {
    return http_request(admin_port, "GET", target, headers, {}, admin_ipv6);
  }
  HttpAnswer send(std::string_view method, std::string_view target, std::vector<std::string> headers,
                  std::string_view body) {
    headers.push_back(kJson);
    return http_request(admin_port, method, target, headers, body, admin_ipv6);
  }
  HttpAnswer sign_in(std::string_view password) {
    return send("POST", "/api/v1/auth/login", {origin()},
                R"({"username":"admin","password":")" + std::string(password) + "\"}");
  }

  std::uint16_t admin_port = 0;
  bool admin_ipv6 = false;
};

TEST_F(AdminAuthEndToEnd, PasswordSignInCookieCsrfAndAnAccessRule) {
  // The client port on both loopback addresses.
  ASSERT_NO_FATAL_FAILURE(prepare([this](open_nap_settings::OpenNapSettings& settings) {
    admit_unregistered_users(settings);
    settings.endpoints.push_back(open_nap_settings::ListenerEndpoint{*bans::parse_ip_address("::1"), port});
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console("127.0.0.1"));

  // Without a password the local browser is the administrator.
  const HttpAnswer bypass = get("/api/v1/auth/session");
  EXPECT_EQ(bypass.status, 200);
  EXPECT_EQ(bypass.body,
            R"({"authenticated":true,"bypass":true,"username":null,"level":4,"csrfToken":null,"passwordRequired":false})");
  EXPECT_EQ(get("/api/v1/auth/session", {"Host: evil.example"}).body.find("\"authenticated\":false") != std::string::npos,
            true);
  EXPECT_EQ(send("PUT", "/api/v1/admin/settings/admin-access", {},
                 R"({"exposure":"loopback","passwordEnabled":true,"username":"admin","password":"right"})")
                .status,
            403);
  const HttpAnswer turned_on =
      send("PUT", "/api/v1/admin/settings/admin-access", {origin()},
           R"({"exposure":"loopback","passwordEnabled":true,"username":"Admin","password":"right"})");
  EXPECT_EQ(turned_on.status, 200) << turned_on.body;
  EXPECT_EQ(turned_on.body, R"({"exposure":"loopback","passwordConfigured":true,"restartRequired":false})");
  const HttpAnswer closed = get("/api/v1/status");
  EXPECT_EQ(closed.status, 401);
  EXPECT_EQ(closed.body, R"({"error":"admin_authentication_required"})");

  // Three wrong sign-ins, and the right one is refused too.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sign_in("wrong").status, 401) << i;
  EXPECT_EQ(sign_in("right").status, 401);
  stop();

  // The stored password holds after a restart; from ::1 the limiter starts afresh.
  ASSERT_NO_FATAL_FAILURE(serve_console("[::1]"));
  EXPECT_EQ(get("/api/v1/status").status, 401);
  const HttpAnswer signed_in = sign_in("right");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const auto set_cookie = signed_in.header("set-cookie");
  ASSERT_TRUE(set_cookie);
  EXPECT_TRUE(set_cookie->ends_with("; Path=/; HttpOnly; SameSite=Strict; Max-Age=1800")) << *set_cookie;
  const std::string cookie = "Cookie: " + set_cookie->substr(0, set_cookie->find(';'));
  const auto token_at = signed_in.body.find("\"csrfToken\":\"");
  ASSERT_NE(token_at, std::string::npos) << signed_in.body;
  const std::string csrf = "x-korvane-csrf: " + signed_in.body.substr(token_at + 13, 64);
  EXPECT_TRUE(signed_in.body.starts_with(R"({"authenticated":true,"bypass":false,"username":"Admin","level":4,)"));

  const std::string rule = R"({"value":"127.0.0.1","action":"deny-always"})";
  EXPECT_EQ(send("POST", "/api/v1/admin/access-control/rules", {cookie, origin()}, rule).status, 403);
  EXPECT_EQ(send("POST", "/api/v1/admin/access-control/rules", {cookie, csrf}, rule).status, 403);
  const HttpAnswer added = send("POST", "/api/v1/admin/access-control/rules", {cookie, csrf, origin()}, rule);
  EXPECT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.body, R"({"id":1,"value":"127.0.0.1","kind":"ipv4","action":"deny-always","enabled":true})");
  EXPECT_EQ(get("/api/v1/admin/access-control/rules", {cookie}).body,
            R"({"rules":[{"id":1,"value":"127.0.0.1","kind":"ipv4","action":"deny-always","enabled":true}]})");

  // The rule refuses a client from 127.0.0.1; the same client from ::1 logs in.
  {
    LoopbackFrameConnection refused(port);
    ASSERT_TRUE(refused.connected());
    ASSERT_TRUE(refused.send(2, client_login_payload("ruled_out")));
    const auto answer = refused.next(std::chrono::seconds(10));
    ASSERT_TRUE(answer) << server->err_text();
    EXPECT_NE(answer->type, 3) << answer->payload;
  }
  {
    LoopbackFrameConnection admitted(port, true);
    ASSERT_TRUE(admitted.connected());
    ASSERT_TRUE(admitted.send(2, client_login_payload("ruled_out")));
    const auto answer = admitted.next(std::chrono::seconds(10));
    ASSERT_TRUE(answer) << server->err_text();
    EXPECT_EQ(answer->type, 3) << answer->payload;
  }

  const HttpAnswer out = send("POST", "/api/v1/auth/logout", {cookie, csrf, origin()}, "");
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(get("/api/v1/admin/access-control/rules", {cookie}).status, 401);
  stop();
}

}  // namespace admin_auth_end_to_end
}  // namespace korvane::end_to_end
