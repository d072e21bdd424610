#include "admin/operations/points/points_routes.hpp"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/points/point_store_fixture.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_points {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::HeaderFields;

class RecordingAudit : public PointAuditRecorder {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditOutcome outcome) override {
    EXPECT_EQ(action, "points.balance.adjust");
    actions.emplace_back(std::string(actor), std::string(target), outcome);
  }
  std::vector<std::tuple<std::string, std::string, AuditOutcome>> actions;
};

HeaderFields if_match(std::string_view value) {
  HeaderFields headers;
  headers.add("If-Match", std::string(value));
  return headers;
}

class PointsRoutesTest : public points::testing::PointStoreTest {
 protected:
  void SetUp() override {
    PointStoreTest::SetUp();
    audit_ = std::make_shared<RecordingAudit>();
    state_.emplace(PointsApiState{audit_, store()});
  }

  AdminResponse call(std::string method, std::string path, std::vector<std::string> params = {},
                     std::string body = {}, HeaderFields headers = {},
                     std::optional<AuthenticatedAdmin> admin = AuthenticatedAdmin{"root"}) {
    AdminRequest request;
    request.method = method;
    request.target = path;
    request.body = std::move(body);
    request.headers = std::move(headers);
    if (!request.body.empty()) request.headers.add("Content-Type", "application/json");
    request.path_params = std::move(params);
    if (method == "GET" && path == kRouteSettings) return rt::block_on(runtime_, get_point_settings(*state_, request));
    if (method == "PUT") return rt::block_on(runtime_, put_point_settings(*state_, request));
    if (method == "GET") return rt::block_on(runtime_, get_point_balance(*state_, request));
    return rt::block_on(runtime_, post_point_adjustment(*state_, request, admin));
  }

  AdminResponse adjust(const std::string& id, std::string body,
                       std::optional<AuthenticatedAdmin> admin = AuthenticatedAdmin{"root"}) {
    return call("POST", "adjust", {id}, std::move(body), {}, std::move(admin));
  }

  std::string settings_body() {
    return std::string(open_nap_settings::kDefaultPointSettingsJson);
  }

  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<RecordingAudit> audit_;
  std::optional<PointsApiState> state_;
};

TEST_F(PointsRoutesTest, SettingsAreReplacedByRevisionOnly) {
  auto got = call("GET", std::string(kRouteSettings));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.headers.find("ETag"), std::optional<std::string_view>("\"1\""));
  EXPECT_EQ(got.body, "{\"revision\":1," + settings_body().substr(1));

  std::string changed = settings_body();
  changed.replace(changed.find("\"initialGrant\":10"), 17, "\"initialGrant\":11");
  struct Case {
    const char* name;
    std::string body;
    HeaderFields headers;
    int status;
    std::string error;
  };
  const Case refusals[] = {
      {"no If-Match", changed, {}, 428, "{\"error\":\"if_match_required\"}"},
      {"weak tag", changed, if_match("W/\"1\""), 428, "{\"error\":\"if_match_required\"}"},
      {"revision in the body", "{\"revision\":1," + changed.substr(1), if_match("1"), 422, ""},
      {"bad body without If-Match", "{", {}, 400, ""},
      {"checks fail", "{\"enabled\":true,\"initialGrant\":-5" + changed.substr(changed.find(",\"channel")), if_match("1"),
       400, "{\"error\":\"invalid_settings\"}"},
      {"stale revision", changed, if_match("0"), 412, "{\"error\":\"revision_conflict\"}"},
      {"beyond the signed range", changed, if_match("18446744073709551615"), 412, "{\"error\":\"revision_conflict\"}"},
  };
  for (const auto& c : refusals) {
    auto reply = call("PUT", std::string(kRouteSettings), {}, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(reply.body, c.error) << c.name;
    }
  }

  auto put = call("PUT", std::string(kRouteSettings), {}, changed, if_match("\"1\""));
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.headers.find("ETag"), std::optional<std::string_view>("\"2\""));
  auto after = call("GET", std::string(kRouteSettings));
  EXPECT_EQ(after.body, put.body);
  EXPECT_EQ(after.headers.find("ETag"), put.headers.find("ETag"));
}

TEST_F(PointsRoutesTest, BalanceIsFoundByAnyIdFormAndEchoesThePathText) {
  const auto id = add_user("alice", 42, false);
  std::string lower = accounts::account_id_text(id);
  std::string simple;
  for (char c : lower) {
    if (c != '-') simple += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto reply = call("GET", "balance", {simple});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"userId\":\"" + simple + "\",\"balance\":42,\"updatedAtUtc\":\"2026-01-01T00:00:00.000Z\"}");
  EXPECT_EQ(call("GET", "balance", {"urn:uuid:" + lower}).status, 200);
  EXPECT_EQ(call("GET", "balance", {"not-a-uuid"}).body, "{\"error\":\"invalid_user_id\"}");
  const std::string debtor = accounts::account_id_text(add_user("dora", -1));
  EXPECT_EQ(call("GET", "balance", {debtor}).body,
            "{\"userId\":\"" + debtor + "\",\"balance\":-1,\"updatedAtUtc\":\"2026-01-01T00:00:00.000Z\"}");
  auto missing = call("GET", "balance", {"00000000-0000-4000-8000-000000000000"});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":\"point_account_not_found\"}");
}

TEST_F(PointsRoutesTest, AdjustmentsAnswerAndAuditByOutcome) {
  const auto id = add_user("carol", 10);
  const auto inactive = add_user("gone", 10, false);
  const auto norow = add_user("norow", std::nullopt);
  const std::string carol = accounts::account_id_text(id);
  const std::string reason_1024(1024, 'r');
  using O = AuditOutcome;
  struct Case {
    const char* name;
    std::string id;
    std::string body;
    int status;
    std::string reply;
    std::optional<std::tuple<std::string, std::string, O>> audit;
  };
  const Case cases[] = {
      {"delta 0", carol, R"({"delta":0,"reason":"x"})", 400, R"({"error":"invalid_adjustment"})",
       std::tuple{"root", "carol", O::Rejected}},
      {"reason over 1024 bytes", carol, R"({"delta":1,"reason":")" + reason_1024 + R"(r"})", 400,
       R"({"error":"invalid_adjustment"})", std::tuple{"root", "carol", O::Rejected}},
      {"not an id", "zzz", R"({"delta":1,"reason":""})", 400, R"({"error":"invalid_user_id"})",
       std::tuple{"root", "zzz", O::Rejected}},
      {"below the floor", carol, R"({"delta":-11,"reason":""})", 422, R"({"error":"insufficient_points"})",
       std::tuple{"root", "carol", O::Rejected}},
      {"inactive", accounts::account_id_text(inactive), R"({"delta":1,"reason":""})", 409,
       R"({"error":"point_account_inactive"})", std::tuple{"root", "gone", O::Rejected}},
      {"no point row", accounts::account_id_text(norow), R"({"delta":1,"reason":""})", 404,
       R"({"error":"point_account_not_found"})", std::tuple{"root", "norow", O::Rejected}},
      {"unknown key", carol, R"({"delta":1,"reason":"","extra":1})", 422, "", std::nullopt},
      {"null reason", carol, R"({"delta":1,"reason":null})", 422, "", std::nullopt},
      {"1024 bytes after trimming", carol, R"({"delta":1,"reason":"  )" + reason_1024 + R"(  "})", 200,
       R"({"outcome":"applied","balance":11})", std::tuple{"root", "carol", O::Applied}},
  };
  for (const auto& c : cases) {
    audit_->actions.clear();
    auto reply = adjust(c.id, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.body, c.reply) << c.name;
    }
    if (c.audit) {
      ASSERT_EQ(audit_->actions.size(), 1u) << c.name;
      EXPECT_EQ(audit_->actions.front(), *c.audit) << c.name;
    } else {
      EXPECT_TRUE(audit_->actions.empty()) << c.name;
    }
  }
  // The stored reason is the trimmed one.
  auto stored = db::query_single_row(sql(), "SELECT length(json_extract(details_json, '$.reason')) FROM audit_events "
                                            "WHERE action = 'points.balance.adjust' ORDER BY id DESC",
                                     {}, db::read_integer_column);
  EXPECT_EQ(stored.value_or(-1), 1024);

  audit_->actions.clear();
  EXPECT_EQ(adjust(carol, R"({"delta":1,"reason":""})", AuthenticatedAdmin{std::nullopt}).status, 200);
  ASSERT_EQ(audit_->actions.size(), 1u);
  EXPECT_EQ(std::get<0>(audit_->actions.front()), "loopback-admin");
  EXPECT_EQ(adjust(carol, R"({"delta":1,"reason":""})", std::nullopt).status, 401);
  EXPECT_EQ(balance_of(id), 12);

  // Without the operation log the replies are the same and the store's own audit row is kept.
  state_->audit.reset();
  audit_->actions.clear();
  EXPECT_EQ(adjust(carol, R"({"delta":0,"reason":""})").status, 400);
  EXPECT_EQ(adjust(carol, R"({"delta":1,"reason":""})").body, R"({"outcome":"applied","balance":13})");
  EXPECT_TRUE(audit_->actions.empty());
}

// With every permit taken, any route answers 503 at once; once one is back, requests are served.
TEST_F(PointsRoutesTest, ABusyLimitAnswersAtOnce) {
  const auto id = add_user("carol", 10);
  std::vector<rt::SemaphorePermit> held;
  for (std::uint64_t i = 0; i < kPointsApiPermits; ++i) {
    auto permit = state_->limit->try_acquire();
    ASSERT_TRUE(permit.has_value());
    held.push_back(std::move(*permit));
  }
  const std::string busy = R"({"error":"points_unavailable"})";
  EXPECT_EQ(call("GET", std::string(kRouteSettings)).body, busy);
  EXPECT_EQ(call("GET", "balance", {accounts::account_id_text(id)}).body, busy);
  auto refused = adjust(accounts::account_id_text(id), R"({"delta":1,"reason":""})");
  EXPECT_EQ(refused.status, 503);
  ASSERT_EQ(audit_->actions.size(), 1u);
  EXPECT_EQ(std::get<2>(audit_->actions.front()), AuditOutcome::Rejected);
  held.pop_back();
  EXPECT_EQ(call("GET", std::string(kRouteSettings)).status, 200);
  EXPECT_EQ(state_->limit->available_permits(), 1u);
}

// Mounted with an identity source, every route asks it first; the adjustment's actor is the one it
// admitted.
TEST_F(PointsRoutesTest, TheMountedRoutesAdmitOnlyWhomTheIdentitySourceAdmits) {
  const auto id = add_user("dana", 10);
  const std::string id_text = accounts::account_id_text(id);
  auto service = points_router(*state_, [](const AdminRequest& request) -> std::optional<AuthenticatedAdmin> {
                   if (request.headers.find("X-Test-Admin") != std::optional<std::string_view>("yes")) return std::nullopt;
                   return AuthenticatedAdmin{};
                 }).into_service();
  const auto send = [&](std::string method, std::string target, bool admitted, std::string body = {}) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    if (!request.body.empty()) request.headers.add("Content-Type", "application/json");
    if (admitted) request.headers.add("X-Test-Admin", "yes");
    return rt::block_on(runtime_, service(std::move(request)));
  };
  const std::string balance_path = "/api/v1/admin/users/" + id_text + "/points";
  struct Case {
    std::string method;
    std::string target;
    std::string body;
  };
  const Case routes[] = {
      {"GET", std::string(kRouteSettings), ""},
      {"PUT", std::string(kRouteSettings), settings_body()},
      {"GET", balance_path, ""},
      {"POST", balance_path + "/adjustments", R"({"delta":1,"reason":""})"},
  };
  for (const auto& route : routes) EXPECT_EQ(send(route.method, route.target, false, route.body).status, 401) << route.target;
  EXPECT_TRUE(audit_->actions.empty());
  EXPECT_EQ(send("GET", std::string(kRouteSettings), true).status, 200);
  EXPECT_EQ(send("POST", balance_path + "/adjustments", true, R"({"delta":1,"reason":""})").status, 200);
  ASSERT_EQ(audit_->actions.size(), 1u);
  EXPECT_EQ(std::get<0>(audit_->actions.front()), "loopback-admin");
}

}  // namespace
}  // namespace korvane::admin_points
