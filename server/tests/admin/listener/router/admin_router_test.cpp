// The assembled administration router: the base routes, the routers merged into it, and the
// observability handles handed to the base router.

#include "admin/listener/router/admin_router.hpp"

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_router {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::respond;

class Retention final : public observability::ObservabilityHandles {
 public:
  observability::ObservabilityHealth read_health() const override { return {}; }
  void set_retention_days(std::uint32_t days) override { retention = days; }
  std::uint32_t retention = 0;
};

TEST(AdminRouterTest, MergedRoutersShareOnePathAndTheFallbackStaysLast) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  AdminRouteSources sources;
  sources.management.emplace().route("/api/v1/admin/linked-servers", "GET",
                                     [](AdminRequest) { return respond(AdminResponse::json(200, "list")); });
  sources.linked_servers.emplace().route("/api/v1/admin/linked-servers", "POST",
                                         [](AdminRequest) { return respond(AdminResponse::json(200, "add")); });
  const auto service = build_admin_router(BaseRouterState{}, std::move(sources)).into_service();
  const auto call = [&](std::string method, std::string target) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    return rt::block_on(runtime, service(std::move(request)));
  };
  EXPECT_EQ(call("GET", "/api/v1/admin/linked-servers").body, "list");
  EXPECT_EQ(call("POST", "/api/v1/admin/linked-servers").body, "add");
  EXPECT_EQ(call("GET", "/api/v1/ready").status, 503);
  EXPECT_EQ(call("GET", "/api/v1/admin/unknown").body, R"({"error":"not_found"})");
}

TEST(AdminRouterTest, WithObservabilityHandsOverTheRetention) {
  auto handles = std::make_shared<Retention>();
  BaseRouterState state;
  state.retention_days = 30;
  state = with_observability(std::move(state), handles);
  EXPECT_EQ(handles->retention, 30u);
  EXPECT_EQ(state.observability, handles);
}

}  // namespace
}  // namespace korvane::admin_router
