// The admin HTTPS routes over the certificate service with a fake Dynvale service: the status
// document's keys and times, the switch and its body, manual runs too soon, disabled or without
// a link, and the bare 401 without an administrator.

#include "admin/settings/admin_https/admin_https_routes.hpp"

#include <gtest/gtest.h>

#include "../../listener/https/service/admin_https_test_support.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_https_routes {
namespace {

using admin_http::AdminResponse;
using admin_https::testing::hosts_route;

class AdminHttpsRoutesTest : public admin_https::testing::AdminHttpsFixture {
 protected:
  void SetUp() override {
    AdminHttpsFixture::SetUp();
    shared = std::shared_ptr<admin_https::AdminHttps>(std::shared_ptr<void>{}, &*service);
    handler = admin_https_router(shared).into_service();
  }
  AdminResponse call(std::string method, std::string_view target, std::string body = {}, bool admin = true) {
    admin_http::AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(target);
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    if (admin) request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
    return rt::block_on(runtime, handler(std::move(request)));
  }

  std::shared_ptr<admin_https::AdminHttps> shared;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService handler;
};

TEST_F(AdminHttpsRoutesTest, TheStatusDocumentWhileOffAndUnlinked) {
  const AdminResponse reply = call("GET", kAdminHttpsPath);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"service":"https://api.example","linked":false,"fqdn":null,"enabled":false,"serving":"off",)"
            R"("certificate":null,"remote":null,"hosts":[],"lastResult":null,"nextCheckAt":null,)"
            R"("applyNotBefore":null,"quota":{"limit":5,"windowDays":30,"required":0,"recent":0}})");
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string_view>>{
           {"GET", kAdminHttpsPath}, {"PUT", kAdminHttpsPath}, {"POST", kAdminHttpsCheckPath},
           {"POST", kAdminHttpsApplyPath}}) {
    const AdminResponse refused = call(method, path, R"({"enabled":true})", false);
    EXPECT_EQ(refused.status, 401) << method << " " << path;
    EXPECT_TRUE(refused.body.empty());
  }
}

TEST_F(AdminHttpsRoutesTest, TheSwitchReadsOneBooleanAndNeedsALink) {
  const std::vector<std::string> refused = {R"({"enabled":"yes"})", R"({})", R"({"enabled":true,"x":1})", "nope"};
  for (const auto& body : refused) {
    SCOPED_TRACE(body);
    const AdminResponse reply = call("PUT", kAdminHttpsPath, body);
    EXPECT_GE(reply.status, 400);
    EXPECT_LT(reply.status, 500);
  }
  const AdminResponse unlinked = call("PUT", kAdminHttpsPath, R"({"enabled":true})");
  EXPECT_EQ(unlinked.status, 409);
  EXPECT_EQ(unlinked.body, R"({"error":"not_linked"})");
  EXPECT_FALSE(document().enabled);

  link_hosts({"admin.test.example"});
  transport->routes[hosts_route()] = {listed({{"admin.test.example", std::nullopt}})};
  const AdminResponse on = call("PUT", kAdminHttpsPath, R"({"enabled":true})");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_NE(on.body.find(R"("linked":true,"fqdn":"admin.test.example","enabled":true,"serving":"refused")"),
            std::string::npos)
      << on.body;
  EXPECT_NE(on.body.find(R"("lastResult":{"code":"not_requested","at":")"), std::string::npos) << on.body;

  // The switch's own check holds the gate: a check now is too soon.
  const AdminResponse soon = call("POST", kAdminHttpsCheckPath);
  EXPECT_EQ(soon.status, 429);
  EXPECT_TRUE(soon.body.starts_with(R"({"error":"admin_https_too_soon","retryAfter":)")) << soon.body;
}

TEST_F(AdminHttpsRoutesTest, ManualRunsAnswerTheirErrors) {
  link_hosts({"admin.test.example"});
  const AdminResponse disabled = call("POST", kAdminHttpsApplyPath);
  EXPECT_EQ(disabled.status, 409);
  EXPECT_EQ(disabled.body, R"({"error":"admin_https_disabled"})");
  // The refused apply passed the gate.
  const AdminResponse soon = call("POST", kAdminHttpsCheckPath);
  EXPECT_EQ(soon.status, 429);

  put("admin_https", R"({"enabled":7})");
  const AdminResponse unreadable = call("GET", kAdminHttpsPath);
  EXPECT_EQ(unreadable.status, 503);
  EXPECT_EQ(unreadable.body, R"({"error":"admin_https_unavailable"})");
}

TEST(AdminHttpsErrorReply, MapsEveryServiceError) {
  using Kind = admin_https::AdminHttpsErrorKind;
  const std::vector<std::tuple<admin_https::AdminHttpsError, int, std::string>> cases = {
      {{Kind::NotLinked}, 409, R"({"error":"not_linked"})"},
      {{Kind::Disabled}, 409, R"({"error":"admin_https_disabled"})"},
      {{Kind::Busy}, 409, R"({"error":"admin_https_busy"})"},
      {{Kind::TooSoon, 50}, 429, R"({"error":"admin_https_too_soon","retryAfter":50})"},
      {{Kind::Storage}, 503, R"({"error":"admin_https_unavailable"})"},
  };
  for (const auto& [error, status, body] : cases) {
    const AdminResponse reply = error_reply(error);
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
  }
}

}  // namespace
}  // namespace korvane::admin_https_routes
