// How the administration router finds a handler: exact paths, parameters, merged routers, the
// method refusal and the fallback, layers and the handles every request carries.

#include "admin/listener/http/router.hpp"

#include <gtest/gtest.h>

#include "admin/listener/http/error_body.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_http {
namespace {

// A handler that answers its own name and the path parameters it was handed.
AdminService named(std::string name) {
  return [name](AdminRequest request) {
    std::string body = name;
    for (const auto& parameter : request.path_params) body += " " + parameter;
    return respond(AdminResponse::json(200, body));
  };
}

struct Marker {
  std::string text;
};

class RouterTest : public ::testing::Test {
 protected:
  AdminResponse call(const AdminService& service, std::string method, std::string target) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    return rt::block_on(runtime_, service(std::move(request)));
  }

  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(RouterTest, FindsTheHandlerOrAnswersTheRefusal) {
  Router links;
  links.route("/api/v1/admin/linked-servers", "POST", named("links-post"));
  links.route("/api/v1/admin/linked-servers", "DELETE", named("links-delete"));
  Router router;
  router.route("/api/v1/admin/linked-servers", "GET", named("links-get"));
  router.route("/api/v1/ready", "GET", named("ready"));
  router.route("/api/v1/admin/users/registered/{id}", "DELETE", named("delete-user"));
  router.route("/api/v1/admin/users/registered/actions", "POST", named("user-actions"));
  router.route("/api/v1/admin/users/{id}/points/adjustments", "POST", named("adjust"));
  router.merge(std::move(links));
  router.fallback(named("fallback"));
  const AdminService service = std::move(router).into_service();

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
    std::string allow;
  };
  const std::vector<Case> cases{
      {"GET", "/api/v1/admin/linked-servers", 200, "links-get", ""},
      {"POST", "/api/v1/admin/linked-servers", 200, "links-post", ""},
      {"DELETE", "/api/v1/admin/linked-servers?id=3", 200, "links-delete", ""},
      {"PUT", "/api/v1/admin/linked-servers", 405, "", "GET, HEAD, POST, DELETE"},
      {"HEAD", "/api/v1/ready", 200, "ready", ""},
      {"POST", "/api/v1/ready", 405, "", "GET, HEAD"},
      {"GET", "/api/v1/ready/", 200, "fallback", ""},
      {"GET", "/API/v1/ready", 200, "fallback", ""},
      {"GET", "/api/v1/ready?x=1", 200, "ready", ""},
      {"DELETE", "/api/v1/admin/users/registered/42", 200, "delete-user 42", ""},
      {"GET", "/api/v1/admin/users/registered/42", 405, "", "DELETE"},
      {"POST", "/api/v1/admin/users/registered/actions", 200, "user-actions", ""},
      {"DELETE", "/api/v1/admin/users/registered/actions", 405, "", "POST"},
      {"DELETE", "/api/v1/admin/users/registered/", 200, "fallback", ""},
      {"POST", "/api/v1/admin/users/alice/points/adjustments", 200, "adjust alice", ""},
      {"POST", "/api/v1/admin/users/%23caf%C3%A9+1%25/points/adjustments", 200, "adjust #caf\xC3\xA9+1%", ""},
      {"POST", "/api/v1/admin/users/a%2/points/adjustments", 200, "adjust a%2", ""},
      {"POST", "/api/v1/admin/users/a%2Fb/points/adjustments", 200, "adjust a/b", ""},
      {"PATCH", "/nowhere", 200, "fallback", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const AdminResponse reply = call(service, c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.headers.find("allow").value_or(""), c.allow);
  }
}

TEST_F(RouterTest, WithoutAFallbackAnUnknownPathIsNotFound) {
  Router router;
  router.route("/a", "GET", named("a"));
  const AdminResponse reply = call(std::move(router).into_service(), "GET", "/b");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"not_found"})");
  EXPECT_EQ(reply.headers.find("Content-Type"), "application/json");
}

TEST_F(RouterTest, LayersWrapEverythingAndSeeTheHandles) {
  Router router;
  router.route("/a", "GET", [](AdminRequest request) {
    return respond(AdminResponse::json(200, request.extension<Marker>()->text));
  });
  router.fallback(named("fallback"));
  router.extension(std::make_shared<Marker>(Marker{"handle"}));
  const auto wrap = [](std::string tag) {
    return [tag](AdminRequest request, AdminService next) -> rt::Awaitable<AdminResponse> {
      const std::string seen = request.extension<Marker>() ? "+" : "-";
      AdminResponse reply = co_await next(std::move(request));
      reply.body = tag + seen + "(" + reply.body + ")";
      co_return reply;
    };
  };
  router.layer(wrap("inner"));
  router.layer(wrap("outer"));
  const AdminService service = std::move(router).into_service();
  EXPECT_EQ(call(service, "GET", "/a").body, "outer+(inner+(handle))");
  EXPECT_EQ(call(service, "GET", "/zzz").body, "outer+(inner+(fallback))");
}

TEST(ErrorBodyTest, IsOneCompactMember) {
  EXPECT_EQ(error_body_key(), "error");
  EXPECT_EQ(write_error_body("revision_conflict"), R"({"error":"revision_conflict"})");
  const AdminResponse reply = error_response(412, "revision_conflict");
  EXPECT_EQ(reply.status, 412);
  EXPECT_EQ(reply.headers.find("content-type"), "application/json");
}

}  // namespace
}  // namespace korvane::admin_http
