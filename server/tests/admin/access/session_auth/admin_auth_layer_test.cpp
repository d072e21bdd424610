// The authentication layer and the sign-in routes, over a small router and a stand-in
// credential store: the bypass and its Host rule, the peer classes per exposure, sign-in with
// its limiter, cookie and CSRF token, the Origin and CSRF checks of changes, a changed password,
// the plain-HTTP refusal from outside, and the lease of a live stream.

#include "admin/access/session_auth/admin_auth_router.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/access/session_auth/admin_authentication.hpp"
#include "base/security/password_hash.hpp"
#include "fake_clock.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_session_auth {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_lifecycle::AdminAccessState;

constexpr std::uint16_t kPort = 38080;
constexpr const char* kOrigin = "http://127.0.0.1:38080";

// The stored credential as the test sets it; the check compares the folded name and the
// password in clear (the real store hashes; that is tested with it).
struct FakeCredentials {
  std::mutex mutex;
  std::optional<admin_auth::StoredAdminCredential> stored =
      admin_auth::StoredAdminCredential{"Admin", "hash-of-right"};
  std::string password = "right";
  int checks = 0;
};

CredentialSource fake_source(std::shared_ptr<FakeCredentials> fake) {
  CredentialSource source;
  source.load = [fake]() -> std::expected<std::optional<admin_auth::StoredAdminCredential>, db::StoreError> {
    std::lock_guard lock{fake->mutex};
    return fake->stored;
  };
  source.check = [fake](const std::string& name, const protocol::SecretBytes& password)
      -> std::expected<std::optional<admin_auth::StoredAdminCredential>, db::StoreError> {
    std::lock_guard lock{fake->mutex};
    ++fake->checks;
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!fake->stored || folded != "admin" || password.expose().view() != fake->password) {
      return std::optional<admin_auth::StoredAdminCredential>();
    }
    return fake->stored;
  };
  return source;
}

std::string upper_hex(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct Reply {
  int status = 0;
  std::string body;
  std::string set_cookie;
  std::vector<std::string> pieces;  // of a streamed body
};

class AdminAuthLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { build(false, AdminAccessExposure::Loopback); }

  void build(bool password_required, AdminAccessExposure exposure, const char* bind_ip = "127.0.0.1",
             AdminAuthConfig config = {}, std::optional<CredentialSource> credentials = std::nullopt) {
    AdminAccessState initial{password_required, exposure,
                             admin_http::AdminSocketAddress{*bans::parse_ip_address(bind_ip), kPort}};
    auto [runtime, receiver] = admin_lifecycle::make_admin_access_runtime(initial, true);
    access = runtime;
    bind_watch.emplace(std::move(receiver));
    state = std::make_shared<AdminAuthState>(
        make_admin_auth_state(credentials ? std::move(*credentials) : fake_source(fake), access, config, time.clock()));
    admin_http::Router router;
    router.route("/api/v1/status", "GET", [](AdminRequest request) {
      const auto admin = admin_http::authenticated_admin(request);
      return admin_http::respond(AdminResponse::json(200, admin ? admin->actor() : "none"));
    });
    router.route("/api/v1/thing", "PUT",
                 [](AdminRequest) { return admin_http::respond(AdminResponse::json(200, "{\"changed\":true}")); });
    router.route("/api/v1/stream", "GET", [this](AdminRequest) {
      AdminResponse reply;
      reply.headers.add("content-type", "text/event-stream");
      reply.body_stream = [this]() -> rt::Awaitable<std::optional<std::string>> {
        co_return "data: " + std::to_string(++events) + "\n\n";
      };
      return admin_http::respond(std::move(reply));
    });
    router.fallback([](AdminRequest) { return admin_http::respond(AdminResponse::json(200, "asset")); });
    build_admin_auth_router(router, state);
    service = std::move(router).into_service();
  }

  Reply send(std::string method, std::string target, const char* peer = "127.0.0.1",
             std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
             bool secure = false, int stream_pieces = 0) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    for (auto& [name, value] : headers) request.headers.add(name, value);
    request.body = std::move(body);
    request.peer = admin_http::AdminPeerAddress{{*bans::parse_ip_address(peer), 50000}, secure};
    AdminResponse response = rt::block_on(runtime, service(std::move(request)));
    Reply reply{response.status, response.body, std::string(response.headers.find("set-cookie").value_or(""))};
    for (int i = 0; i < stream_pieces && response.body_stream; ++i) {
      auto piece = rt::block_on(runtime, response.body_stream());
      if (!piece) break;
      reply.pieces.push_back(*piece);
    }
    return reply;
  }

  Reply sign_in(const char* peer, const char* name, const char* password) {
    return send("POST", "/api/v1/auth/login", peer,
                {{"Content-Type", "application/json"}, {"Origin", kOrigin}},
                std::string("{\"username\":\"") + name + "\",\"password\":\"" + password + "\"}");
  }
  // The event stream of a session, its body still to be read.
  AdminResponse open_stream(const std::string& cookie) {
    AdminRequest request;
    request.method = "GET";
    request.target = "/api/v1/stream";
    request.headers.add("Cookie", "korvane_admin_session=" + cookie);
    request.peer = admin_http::AdminPeerAddress{{*bans::parse_ip_address("127.0.0.1"), 50000}, false};
    return rt::block_on(runtime, service(std::move(request)));
  }
  static std::string cookie_value(const std::string& set_cookie) {
    const auto start = set_cookie.find('=') + 1;
    return set_cookie.substr(start, set_cookie.find(';') - start);
  }
  static std::string csrf_of(const std::string& body) {
    const auto start = body.find("\"csrfToken\":\"") + 13;
    return body.substr(start, 64);
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  testing::ManualClock time;
  std::shared_ptr<FakeCredentials> fake = std::make_shared<FakeCredentials>();
  std::shared_ptr<AdminAccessRuntime> access;
  std::optional<rt::watch::Receiver<admin_http::AdminSocketAddress>> bind_watch;
  std::shared_ptr<AdminAuthState> state;
  admin_http::AdminService service;
  int events = 0;
};

TEST_F(AdminAuthLayerTest, TheBypassAdmitsLocalPeersWithALiteralHost) {
  struct Case {
    AdminAccessExposure exposure;
    const char* peer;
    const char* host;  // null: none
    int status;
  };
  const Case cases[] = {
      {AdminAccessExposure::Loopback, "127.0.0.1", "127.0.0.1:38080", 200},
      {AdminAccessExposure::Loopback, "127.0.0.1", "[::1]:38080", 200},
      {AdminAccessExposure::Loopback, "127.0.0.1", "LOCALHOST", 200},
      {AdminAccessExposure::Loopback, "::1", nullptr, 200},
      {AdminAccessExposure::Loopback, "127.0.0.1", "evil.example", 401},
      {AdminAccessExposure::Loopback, "::ffff:127.0.0.1", "127.0.0.1", 401},
      {AdminAccessExposure::Loopback, "192.168.1.20", "192.168.1.20", 401},
      {AdminAccessExposure::Lan, "::ffff:127.0.0.1", "127.0.0.1", 200},
      {AdminAccessExposure::Lan, "192.168.1.20", "192.168.1.1:38080", 200},
      {AdminAccessExposure::Lan, "8.8.8.8", "192.168.1.1", 401},
      {AdminAccessExposure::External, "127.0.0.1", "127.0.0.1", 401},
  };
  for (const auto& c : cases) {
    access->set_access(false, c.exposure);
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.host) headers.emplace_back("Host", c.host);
    const Reply reply = send("GET", "/api/v1/status", c.peer, headers);
    EXPECT_EQ(reply.status, c.status) << c.peer << " " << (c.host ? c.host : "(none)");
    if (reply.status == 200) {
      EXPECT_EQ(reply.body, "loopback-admin");
    }
    if (reply.status == 401) {
      EXPECT_EQ(reply.body, "{\"error\":\"admin_authentication_required\"}");
    }
  }
}

TEST_F(AdminAuthLayerTest, ExemptRoutesPassWithoutADecision) {
  access->set_access(true, AdminAccessExposure::Loopback);
  EXPECT_EQ(send("GET", "/admin/index.html").body, "asset");
  EXPECT_EQ(send("HEAD", "/").status, 200);
  EXPECT_EQ(send("POST", "/admin/x").status, 401);
  EXPECT_EQ(send("GET", "/api/v1/status").status, 401);
  EXPECT_EQ(send("HEAD", "/api/v1/auth/session").status, 401);
  const Reply session = send("GET", "/api/v1/auth/session");
  EXPECT_EQ(session.status, 200);
  EXPECT_EQ(session.body,
            "{\"authenticated\":false,\"bypass\":false,\"username\":null,\"level\":null,\"csrfToken\":null,"
            "\"passwordRequired\":true}");
  access->set_access(false, AdminAccessExposure::Loopback);
  EXPECT_EQ(send("GET", "/api/v1/auth/session").body,
            "{\"authenticated\":true,\"bypass\":true,\"username\":null,\"level\":4,\"csrfToken\":null,"
            "\"passwordRequired\":false}");
  EXPECT_EQ(send("GET", "/api/v1/auth/session", "::ffff:127.0.0.1").status, 401);
}

TEST_F(AdminAuthLayerTest, ChangesFromTheBypassNeedAMatchingOrigin) {
  EXPECT_EQ(send("PUT", "/api/v1/thing").status, 403);
  EXPECT_EQ(send("PUT", "/api/v1/thing", "127.0.0.1", {{"Origin", "http://localhost:38080"}}).status, 403);
  EXPECT_EQ(send("PUT", "/api/v1/thing", "127.0.0.1", {{"Origin", kOrigin}}).status, 200);
  // A WebSocket opening is checked like a change.
  EXPECT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Upgrade", "WebSocket"}}).status, 403);
}

TEST_F(AdminAuthLayerTest, SignInGivesACookieAndCsrfTokenThatChangesNeed) {
  access->set_access(true, AdminAccessExposure::Loopback);
  const Reply signed_in = sign_in("127.0.0.1", "ADMIN", "right");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_TRUE(signed_in.body.starts_with(
      "{\"authenticated\":true,\"bypass\":false,\"username\":\"Admin\",\"level\":4,\"csrfToken\":\""))
      << signed_in.body;
  EXPECT_TRUE(signed_in.body.ends_with("\",\"passwordRequired\":true}"));
  EXPECT_TRUE(signed_in.set_cookie.starts_with("korvane_admin_session="));
  EXPECT_TRUE(signed_in.set_cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict; Max-Age=1800"));
  const std::string cookie = "theme=dark; korvane_admin_session=" + cookie_value(signed_in.set_cookie);
  const std::string csrf = csrf_of(signed_in.body);

  EXPECT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", cookie}}).body, "Admin");
  EXPECT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", "Korvane_admin_session=x"}}).status, 401);
  struct Case {
    std::vector<std::pair<std::string, std::string>> extra;
    int status;
  };
  const Case cases[] = {
      {{{"Origin", kOrigin}}, 403},
      {{{"x-korvane-csrf", csrf}}, 403},
      {{{"Origin", kOrigin}, {"x-korvane-csrf", std::string(64, '0')}}, 403},
      {{{"Origin", kOrigin}, {"x-korvane-csrf", csrf.substr(0, 63)}}, 403},
      {{{"Origin", kOrigin}, {"X-Korvane-CSRF", upper_hex(csrf)}}, 200},
  };
  for (const auto& c : cases) {
    auto headers = c.extra;
    headers.emplace_back("Cookie", cookie);
    EXPECT_EQ(send("PUT", "/api/v1/thing", "127.0.0.1", headers).status, c.status);
  }

  const Reply session = send("GET", "/api/v1/auth/session", "127.0.0.1", {{"Cookie", cookie}});
  EXPECT_NE(session.body.find("\"csrfToken\":\"" + csrf + "\""), std::string::npos) << session.body;

  const Reply out = send("POST", "/api/v1/auth/logout", "127.0.0.1",
                         {{"Cookie", cookie}, {"Origin", kOrigin}, {"x-korvane-csrf", csrf}});
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(out.set_cookie, std::string(kSignOutCookie));
  EXPECT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", cookie}}).status, 401);
}

TEST_F(AdminAuthLayerTest, TheFourthSignInIsRefusedEvenWithTheRightPassword) {
  access->set_access(true, AdminAccessExposure::Loopback);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sign_in("127.0.0.1", "admin", "wrong").status, 401) << i;
  EXPECT_EQ(sign_in("127.0.0.1", "admin", "right").status, 401);
  EXPECT_EQ(fake->checks, 3);
  EXPECT_EQ(sign_in("::1", "admin", "right").status, 200);
  time.advance(std::chrono::seconds(300));
  EXPECT_EQ(sign_in("127.0.0.1", "admin", "right").status, 200);
}

TEST_F(AdminAuthLayerTest, SignInRefusalsBeforeTheCheck) {
  struct Case {
    bool password_required;
    AdminAccessExposure exposure;
    const char* peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string answer;
  };
  const std::string good = "{\"username\":\"admin\",\"password\":\"right\"}";
  const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"},
                                                                 {"Origin", kOrigin}};
  const Case cases[] = {
      {false, AdminAccessExposure::Loopback, "127.0.0.1", json, good, 403, "{\"error\":\"admin_request_forbidden\"}"},
      {true, AdminAccessExposure::Loopback, "192.168.1.2", json, good, 403, "{\"error\":\"admin_request_forbidden\"}"},
      {true, AdminAccessExposure::Loopback, "127.0.0.1", {{"Content-Type", "application/json"}}, good, 403,
       "{\"error\":\"admin_request_forbidden\"}"},
      {true, AdminAccessExposure::Loopback, "127.0.0.1", json, "{\"username\":\"admin\"}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `password` at line 1 column 20"},
      {true, AdminAccessExposure::Loopback, "127.0.0.1", {{"Origin", kOrigin}}, good, 415,
       "Expected request with `Content-Type: application/json`"},
      {true, AdminAccessExposure::Loopback, "127.0.0.1", json, std::string(4097, ' '), 413, "length limit exceeded"},
      {true, AdminAccessExposure::Loopback, "127.0.0.1", json,
       std::string("{\"username\":\"admin\",\"password\":\"right\\u0000\"}"), 401,
       "{\"error\":\"admin_authentication_required\"}"},
  };
  for (const auto& c : cases) {
    access->set_access(c.password_required, c.exposure);
    const Reply reply = send("POST", "/api/v1/auth/login", c.peer, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.answer);
    EXPECT_TRUE(reply.set_cookie.empty());
  }
  EXPECT_EQ(fake->checks, 0);
}

TEST_F(AdminAuthLayerTest, TheCookieIsSecureOnlyOverHttps) {
  access->set_access(true, AdminAccessExposure::Loopback);
  const Reply secure = send("POST", "/api/v1/auth/login", "127.0.0.1",
                            {{"Content-Type", "application/json"}, {"Origin", "https://127.0.0.1:38080"}},
                            "{\"username\":\"admin\",\"password\":\"right\"}", true);
  ASSERT_EQ(secure.status, 200);
  EXPECT_TRUE(secure.set_cookie.ends_with("; Max-Age=1800; Secure"));
  EXPECT_EQ(build_session_cookie("ab", std::chrono::seconds(0), false),
            "korvane_admin_session=ab; Path=/; HttpOnly; SameSite=Strict; Max-Age=1");
}

TEST_F(AdminAuthLayerTest, AnOldSessionAfterAPasswordChangeIsRefused) {
  access->set_access(true, AdminAccessExposure::Loopback);
  const Reply signed_in = sign_in("127.0.0.1", "admin", "right");
  ASSERT_EQ(signed_in.status, 200);
  const std::string cookie = "korvane_admin_session=" + cookie_value(signed_in.set_cookie);
  {
    std::lock_guard lock{fake->mutex};
    fake->stored->password_hash = "hash-of-new";
  }
  EXPECT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", cookie}}).status, 401);
  {
    std::lock_guard lock{fake->mutex};
    fake->stored->password_hash = "hash-of-right";
  }
  // The session ended for good when its credential was found replaced.
  EXPECT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", cookie}}).status, 401);
}

// Over the real store: a signed-in request reads the credential once after each write of it,
// and a password saved by another request ends the session at the next one.
TEST_F(AdminAuthLayerTest, TheStoredCredentialIsReadOnceAndANewPasswordEndsTheSessionAtOnce) {
  db::testing::TempDatabase temp;
  auto database = db::schema::open_main_database(temp.path());
  ASSERT_TRUE(database.has_value());
  const auto save_password = [&](std::string_view password) {
    return admin_auth::save_admin_access(*database, true, admin_auth::AdminExposure::Loopback,
                                         admin_auth::StoredAdminCredential{"Admin", *security::hash_password(password)},
                                         "test")
        .has_value();
  };
  ASSERT_TRUE(save_password("right"));
  build(true, AdminAccessExposure::Loopback, "127.0.0.1", {}, database_credentials(*database));
  const Reply signed_in = sign_in("127.0.0.1", "admin", "right");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string cookie = "korvane_admin_session=" + cookie_value(signed_in.set_cookie);
  ASSERT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", cookie}}).status, 200);

  const std::uint64_t reads = database->connections_lent(db::Access::Read);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", cookie}}).status, 200);
  EXPECT_EQ(database->connections_lent(db::Access::Read), reads);

  ASSERT_TRUE(save_password("another"));
  EXPECT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", cookie}}).status, 401);
}

// A session check hands its gate permit back before its answer arrives: with a single permit,
// every request right behind the last one finds it free.
TEST_F(AdminAuthLayerTest, BackToBackSessionChecksFindTheGateFree) {
  AdminAuthConfig one_permit;
  one_permit.credential_check_permits = 1;
  build(true, AdminAccessExposure::Loopback, "127.0.0.1", one_permit);
  const Reply signed_in = sign_in("127.0.0.1", "admin", "right");
  ASSERT_EQ(signed_in.status, 200);
  const std::string cookie = "korvane_admin_session=" + cookie_value(signed_in.set_cookie);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(send("GET", "/api/v1/status", "127.0.0.1", {{"Cookie", cookie}}).status, 200) << i;
    ASSERT_EQ(state->credential_gate->available_permits(), 1u) << i;
  }
}

TEST_F(AdminAuthLayerTest, TheSessionAfterTheLastGives503) {
  access->set_access(true, AdminAccessExposure::Loopback);
  for (std::size_t i = 0; i < kMaxSessions; ++i) {
    ASSERT_TRUE(state->sessions->create_admin_session("Admin", sha256(std::string_view("hash-of-right"))));
  }
  const Reply refused = sign_in("127.0.0.1", "admin", "right");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "{\"error\":\"admin_authentication_unavailable\"}");
}

TEST_F(AdminAuthLayerTest, PlainHttpFromOutsideGetsTheConsoleAndTheSessionGetOnly) {
  access->set_access(true, AdminAccessExposure::External);
  const char* outside = "203.0.113.9";
  EXPECT_EQ(send("GET", "/admin/", outside).status, 200);
  EXPECT_EQ(send("GET", "/api/v1/auth/session", outside).status, 200);
  const Reply login = send("POST", "/api/v1/auth/login", outside,
                           {{"Content-Type", "application/json"}, {"Origin", "http://203.0.113.1:38080"}},
                           "{\"username\":\"admin\",\"password\":\"right\"}");
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(login.body, "{\"error\":\"admin_request_forbidden\"}");
  EXPECT_EQ(send("GET", "/api/v1/status", outside).status, 403);
  EXPECT_EQ(fake->checks, 0);
  // Over HTTPS, and from the local network, sign-in goes on.
  EXPECT_EQ(send("POST", "/api/v1/auth/login", outside,
                 {{"Content-Type", "application/json"}, {"Origin", "https://127.0.0.1:38080"}},
                 "{\"username\":\"admin\",\"password\":\"right\"}", true)
                .status,
            200);
  EXPECT_EQ(send("GET", "/api/v1/status", "192.168.1.7").status, 401);
}

TEST_F(AdminAuthLayerTest, ALiveStreamEndsWhenItsLeaseFails) {
  const Reply bypass = send("GET", "/api/v1/stream", "127.0.0.1", {}, {}, false, 2);
  EXPECT_EQ(bypass.pieces, (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n"}));

  access->set_access(true, AdminAccessExposure::Loopback);
  const Reply signed_in = sign_in("127.0.0.1", "admin", "right");
  ASSERT_EQ(signed_in.status, 200);
  AdminResponse stream = open_stream(cookie_value(signed_in.set_cookie));
  ASSERT_TRUE(stream.body_stream);
  EXPECT_TRUE(rt::block_on(runtime, stream.body_stream()));
  // Past the revalidation interval the credential is read again: a replaced one ends the body.
  time.advance(std::chrono::seconds(3));
  {
    std::lock_guard lock{fake->mutex};
    fake->stored->password_hash = "hash-of-new";
  }
  EXPECT_FALSE(rt::block_on(runtime, stream.body_stream()));
  EXPECT_FALSE(rt::block_on(runtime, stream.body_stream()));
}

TEST_F(AdminAuthLayerTest, AnExpiredSessionEndsItsStreamWithoutARead) {
  access->set_access(true, AdminAccessExposure::Loopback);
  const Reply signed_in = sign_in("127.0.0.1", "admin", "right");
  ASSERT_EQ(signed_in.status, 200);
  AdminResponse stream = open_stream(cookie_value(signed_in.set_cookie));
  ASSERT_TRUE(stream.body_stream);
  time.advance(std::chrono::seconds(1800));
  const int before = events;
  EXPECT_FALSE(rt::block_on(runtime, stream.body_stream()));
  EXPECT_EQ(events, before);
}

}  // namespace
}  // namespace korvane::admin_session_auth
