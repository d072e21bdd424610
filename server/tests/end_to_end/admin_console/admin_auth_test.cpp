// The administrator's sign-in over the real binary: the loopback bypass, turning the password
// on through the admin-access settings, the sign-in limiter, the cookie and the CSRF token,
// and an access-control rule that refuses a real client's login on the client port.

#include <ifaddrs.h>
#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/deadline_poll.hpp"
#include "binary/isolated_network.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace admin_auth_end_to_end {

using namespace test_helpers;

constexpr const char* kJson = "Content-Type: application/json";

class AdminAuthEndToEnd : public LoopbackServerTest {
 protected:
  // The server on the prepared data root, its console on `admin` (127.0.0.1 or [::1]).
  void serve_console(const std::string& admin) {
    admin_ipv6 = admin.starts_with("[");
    admin_port_held = ReservedPort(admin_ipv6 ? "::1" : "127.0.0.1");
    admin_port = admin_port_held.port();
    server.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind",
                                            admin + ":" + std::to_string(admin_port)});
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
    // Any answer will do: with a password required the probe itself is refused.
    const auto answers = [&] { return get("/api/v1/ready").status != 0; };
    if (holds_within(answer_bound(std::chrono::seconds(10)), answers, std::chrono::milliseconds(100))) return;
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

  bool admin_ipv6 = false;
};

TEST_F(AdminAuthEndToEnd, PasswordSignInCookieCsrfAndAnAccessRule) {
  // The client port on both loopback addresses.
  const ReservedPort client_port_v6("::1", client_port_held.port());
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

  // The password in force given again replaces nothing: the reply says so and the session it
  // opened goes on.
  const HttpAnswer again =
      send("PUT", "/api/v1/admin/settings/admin-access", {cookie, csrf, origin()},
           R"({"exposure":"loopback","passwordEnabled":true,"username":"Admin","password":"right"})");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body,
            R"({"exposure":"loopback","passwordConfigured":true,"restartRequired":false,"passwordUnchanged":true})");
  EXPECT_EQ(get("/api/v1/admin/access-control/rules", {cookie}).status, 200);

  const HttpAnswer out = send("POST", "/api/v1/auth/logout", {cookie, csrf, origin()}, "");
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(get("/api/v1/admin/access-control/rules", {cookie}).status, 401);

  // A stored hash that is no PHC string, written behind the running server's back: no password
  // can be checked against it, so sign-in is unavailable rather than refused.
  {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    ASSERT_TRUE(database);
    auto lease = database->writer();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(db::execute_statement(lease->connection(),
                                      "UPDATE app_settings SET json_value = ?1 WHERE section = 'admin_credentials'",
                                      {R"({"username":"Admin","passwordHash":"plainword"})"}));
  }
  const HttpAnswer unreadable = sign_in("right");
  EXPECT_EQ(unreadable.status, 503);
  EXPECT_EQ(unreadable.body, R"({"error":"admin_authentication_unavailable"})");
  stop();
}

// An IPv4 address of this host other than loopback, and whether it lies in a private network
// (10/8, 172.16/12, 192.168/16); none when the host has none.
std::optional<std::pair<std::string, bool>> own_ipv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::pair<std::string, bool>> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const std::uint32_t a = ntohl(v4->sin_addr.s_addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    found.emplace(text, (a >> 24) == 10 || (a >> 20) == 0xac1 || (a >> 16) == 0xc0a8);
  }
  ::freeifaddrs(list);
  return found;
}

// A second interface with a LAN address in the test's network namespace, for the host's own
// address (a veth pair: the namespace has no other interface but its loopback).
constexpr const char* kLanInterface =
    "ip link add lan0 type veth peer name lan1 && ip addr add 192.168.77.1/24 dev lan0 && ip link set lan0 up && "
    "ip link set lan1 up";

// Without --admin-bind the console starts on 127.0.0.1:38080; exposure "lan" moves it to
// 0.0.0.0, where the host's own address reaches the bypass when it is a LAN address (and is
// refused when it is not), and on the unspecified bind an Origin naming another host is refused.
// Then exposure "external" with a password: a peer from outside over plain HTTP cannot sign in
// (the host's own address plays that peer, named to the server as one from outside). The
// default port is the console's own in a network namespace of the test's, with a LAN address
// of its own.
TEST_F(AdminAuthEndToEnd, LanAndExternalExposureOnTheUnspecifiedBind) {
  IsolatedNetwork network(kLanInterface);
  if (!network.refusal().empty()) GTEST_SKIP() << network.refusal();
  const auto own = own_ipv4();
  ASSERT_TRUE(own) << "the namespace's LAN address is missing";
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ::setenv("KORVANE_ADMIN_TEST_OUTSIDE_PEERS", own->first.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("KORVANE_ADMIN_TEST_OUTSIDE_PEERS"); }
  } unset;
  server.emplace(std::vector<std::string>{"serve", "--data-root", root.native()});
  ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
  admin_port = 38080;
  const auto answers_at = [&](const std::string& ip) {
    const auto answers = [&] { return http_request_at(ip, admin_port, "GET", "/api/v1/auth/session").status != 0; };
    return holds_within(answer_bound(std::chrono::seconds(10)), answers, std::chrono::milliseconds(100));
  };
  ASSERT_TRUE(answers_at("127.0.0.1")) << server->err_text();
  EXPECT_EQ(http_request_at(own->first, admin_port, "GET", "/api/v1/auth/session").status, 0);

  const HttpAnswer lan = send("PUT", "/api/v1/admin/settings/admin-access", {origin()},
                              R"({"exposure":"lan","passwordEnabled":false,"username":"","password":""})");
  EXPECT_EQ(lan.status, 200) << lan.body;
  EXPECT_EQ(lan.body, R"({"exposure":"lan","passwordConfigured":false,"restartRequired":false})");
  ASSERT_TRUE(answers_at(own->first)) << server->err_text();

  const HttpAnswer from_host = http_request_at(own->first, admin_port, "GET", "/api/v1/auth/session");
  if (own->second) {
    EXPECT_EQ(from_host.status, 200);
    EXPECT_NE(from_host.body.find(R"("authenticated":true,"bypass":true)"), std::string::npos) << from_host.body;
  } else {
    EXPECT_EQ(from_host.status, 401) << own->first << " is no LAN address";
  }
  const std::string body = R"({"value":"198.51.100.1","action":"deny-bad-auth"})";
  EXPECT_EQ(http_request_at("127.0.0.1", admin_port, "POST", "/api/v1/admin/access-control/rules",
                            {kJson, "Origin: http://evil.example:38080"}, body)
                .status,
            403);
  // On an unspecified bind the Origin must name what the Host header names.
  const HttpAnswer added = http_request_at("127.0.0.1", admin_port, "POST", "/api/v1/admin/access-control/rules",
                                           {kJson, "Origin: http://127.0.0.1:38080"}, body);
  EXPECT_EQ(added.status, 200) << added.body;

  // Open to the internet with HTTPS off, a peer outside the local network gets the session GET
  // but may not sign in over plain HTTP.
  const HttpAnswer external =
      http_request_at("127.0.0.1", admin_port, "PUT", "/api/v1/admin/settings/admin-access",
                      {kJson, "Origin: http://127.0.0.1:38080"},
                      R"({"exposure":"external","passwordEnabled":true,"username":"Admin","password":"right"})");
  EXPECT_EQ(external.status, 200) << external.body;
  const std::string outside_origin = "Origin: http://" + own->first + ":38080";
  const HttpAnswer session = http_request_at(own->first, admin_port, "GET", "/api/v1/auth/session");
  EXPECT_EQ(session.status, 200);
  EXPECT_NE(session.body.find(R"("authenticated":false)"), std::string::npos) << session.body;
  const HttpAnswer login = http_request_at(own->first, admin_port, "POST", "/api/v1/auth/login",
                                           {kJson, outside_origin}, R"({"username":"Admin","password":"right"})");
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(login.body, R"({"error":"admin_request_forbidden"})");
  EXPECT_FALSE(login.header("set-cookie"));
  // From loopback, sign-in goes on.
  const HttpAnswer local = http_request_at("127.0.0.1", admin_port, "POST", "/api/v1/auth/login",
                                           {kJson, "Origin: http://127.0.0.1:38080"},
                                           R"({"username":"Admin","password":"right"})");
  EXPECT_EQ(local.status, 200) << local.body;
  stop();
}

}  // namespace admin_auth_end_to_end
}  // namespace korvane::end_to_end
