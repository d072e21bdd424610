// The access-control rule routes over a real main database: the value table (trimming, the
// kinds, the refusals), the action checked before the value, switching and removing by id, the
// store's 503, and the audit entries.

#include "admin/access/access_control/access_control_routes.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_access_control {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;

class RecordingAudit : public admin_session_auth::AdminAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditOutcome outcome, std::optional<bool> state) override {
    EXPECT_EQ(action, kAuditAction);
    EXPECT_FALSE(state);
    entries.emplace_back(std::string(actor), std::string(target), outcome);
  }
  std::vector<std::tuple<std::string, std::string, AuditOutcome>> entries;
};

class AccessControlRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    service = access_control_router({*database, {audit, *database}}).into_service();
  }

  AdminResponse send(std::string method, std::string target, std::string body = {}, bool with_admin = true) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    if (with_admin) {
      request.request_extensions.insert(
          std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{"Admin"}));
    }
    return rt::block_on(runtime, service(std::move(request)));
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(AccessControlRoutesTest, TheValueTable) {
  constexpr const char* kMalformed =
      "{\"detail\":\"access rule value is not a valid host, IP, CIDR, or netmask\",\"error\":\"invalid_access_rule\"}";
  constexpr const char* kRequired = "{\"detail\":\"access rule value is required\",\"error\":\"invalid_access_rule\"}";
  struct Case {
    std::string value;
    std::string reply;  // the whole body
  };
  const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(61, 'd');  // 253 bytes
  const Case cases[] = {
      {"  10.0.0.0 / 8  ", "{\"id\":1,\"value\":\"10.0.0.0 / 8\",\"kind\":\"cidr\",\"action\":\"deny-always\",\"enabled\":true}"},
      {"192.168.1.0/255.255.255.0",
       "{\"id\":2,\"value\":\"192.168.1.0/255.255.255.0\",\"kind\":\"netmask\",\"action\":\"deny-always\",\"enabled\":true}"},
      {"2001:db8::/32", "{\"id\":3,\"value\":\"2001:db8::/32\",\"kind\":\"cidr\",\"action\":\"deny-always\",\"enabled\":true}"},
      {"Host.Example.org",
       "{\"id\":4,\"value\":\"Host.Example.org\",\"kind\":\"hostname\",\"action\":\"deny-always\",\"enabled\":true}"},
      {"::1", "{\"id\":5,\"value\":\"::1\",\"kind\":\"ipv6\",\"action\":\"deny-always\",\"enabled\":true}"},
      {"10.0.0.0/+8", "{\"id\":6,\"value\":\"10.0.0.0/+8\",\"kind\":\"cidr\",\"action\":\"deny-always\",\"enabled\":true}"},
      {long_name, "{\"id\":7,\"value\":\"" + long_name + "\",\"kind\":\"hostname\",\"action\":\"deny-always\",\"enabled\":true}"},
      {"255.0.255.0", "{\"id\":8,\"value\":\"255.0.255.0\",\"kind\":\"ipv4\",\"action\":\"deny-always\",\"enabled\":true}"},
      {"10.0.0.0/255.0.255.0", kMalformed},
      {"10.0.0.0/33", kMalformed},
      {"2001:db8::/129", kMalformed},
      {"2001:db8::/255.255.0.0", kMalformed},
      {"host.example.", kMalformed},
      {"-host.example", kMalformed},
      {"123.456", kMalformed},
      {"10.0.0.0/+", kMalformed},
      {long_name + "e", kMalformed},
      {std::string(256, 'a'), kMalformed},
      // A NUL inside is refused before the value reaches any C call.
      {"10.0.0.1\\u0000", kMalformed},
      {"host\\u0000.example", kMalformed},
      {"", kRequired},
      {"   ", kRequired},
  };
  for (const auto& c : cases) {
    const AdminResponse reply =
        send("POST", std::string(kRouteRules), "{\"value\":\"" + c.value + "\",\"action\":\"deny-always\"}");
    EXPECT_EQ(reply.status, c.reply.starts_with("{\"id\"") ? 200 : 400) << c.value;
    EXPECT_EQ(reply.body, c.reply) << c.value;
  }
  ASSERT_EQ(audit->entries.size(), std::size(cases));
  EXPECT_EQ(audit->entries[0], std::make_tuple(std::string("Admin"), std::string("10.0.0.0 / 8"), AuditOutcome::Success));
  EXPECT_EQ(audit->entries.back(), std::make_tuple(std::string("Admin"), std::string("   "), AuditOutcome::Rejected));
  const AdminResponse listed = send("GET", std::string(kRouteRules));
  EXPECT_EQ(listed.status, 200);
  EXPECT_TRUE(listed.body.starts_with("{\"rules\":[{\"id\":1,\"value\":\"10.0.0.0 / 8\""));
}

TEST_F(AccessControlRoutesTest, AWronglyCasedActionIsRefusedBeforeTheValue) {
  for (const char* body : {"{\"value\":\"\",\"action\":\"Deny-Always\"}", "{\"value\":\"10.0.0.1\",\"action\":\"DENY-ALWAYS\"}"}) {
    const AdminResponse reply = send("POST", std::string(kRouteRules), body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "{\"error\":\"unsupported_access_action\"}");
  }
  EXPECT_EQ(send("GET", std::string(kRouteRules)).body, "{\"rules\":[]}");
  ASSERT_EQ(audit->entries.size(), 2u);
  EXPECT_EQ(std::get<1>(audit->entries[0]), "");
  EXPECT_EQ(std::get<2>(audit->entries[1]), AuditOutcome::Rejected);
}

TEST_F(AccessControlRoutesTest, SwitchAndRemoveById) {
  ASSERT_EQ(send("POST", std::string(kRouteRules),
                 "{\"value\":\"198.51.100.7\",\"action\":\"reflect-ban\",\"enabled\":false,\"note\":1}")
                .body,
            "{\"id\":1,\"value\":\"198.51.100.7\",\"kind\":\"ipv4\",\"action\":\"reflect-ban\",\"enabled\":false}");
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"POST", "/api/v1/admin/access-control/rules/1", "{\"enabled\":true}", 200, "{\"ok\":true}"},
      {"POST", "/api/v1/admin/access-control/rules/+1", "{\"enabled\":true,\"x\":[1]}", 200, "{\"ok\":true}"},
      {"POST", "/api/v1/admin/access-control/rules/2", "{\"enabled\":true}", 404, "{\"error\":\"access_rule_not_found\"}"},
      {"POST", "/api/v1/admin/access-control/rules/x", "{\"enabled\":true}", 400,
       "Invalid URL: Cannot parse `x` to a `i64`"},
      {"POST", "/api/v1/admin/access-control/rules/1", "{\"enabled\":null}", 422,
       "Failed to deserialize the JSON body into the target type: enabled: invalid type: null, expected a boolean at "
       "line 1 column 15"},
      {"DELETE", "/api/v1/admin/access-control/rules/9", "", 404, "{\"error\":\"access_rule_not_found\"}"},
      {"DELETE", "/api/v1/admin/access-control/rules/1", "ignored", 200, "{\"ok\":true}"},
      {"DELETE", "/api/v1/admin/access-control/rules/1", "", 404, "{\"error\":\"access_rule_not_found\"}"},
  };
  for (const auto& c : cases) {
    const AdminResponse reply = send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.target;
  }
  ASSERT_EQ(audit->entries.size(), 4u);
  EXPECT_EQ(std::get<1>(audit->entries[1]), "rule:1:on");
  EXPECT_EQ(std::get<1>(audit->entries[3]), "198.51.100.7");
  // The id is never reused.
  EXPECT_TRUE(send("POST", std::string(kRouteRules), "{\"value\":\"a.example\",\"action\":\"clear-consent\"}")
                  .body.starts_with("{\"id\":2,"));
}

TEST_F(AccessControlRoutesTest, RefusalsOfTheFrame) {
  EXPECT_EQ(send("GET", std::string(kRouteRules), {}, false).status, 401);
  const AdminResponse missing = send("POST", std::string(kRouteRules), "{\"value\":\"a.example\"}");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body,
            "Failed to deserialize the JSON body into the target type: missing field `action` at line 1 column 21");
  EXPECT_EQ(send("POST", std::string(kRouteRules), "[\"a.example\"]").status, 422);
  EXPECT_EQ(send("POST", std::string(kRouteRules), "[\"a.example\",\"deny-bad-auth\"]").status, 200);
  EXPECT_EQ(send("PUT", std::string(kRouteRules)).status, 405);
}

TEST_F(AccessControlRoutesTest, AnUnreadableTableIs503) {
  auto connection = temp.connect();
  ASSERT_TRUE(db::execute_statement(connection, "DROP TABLE access_control_rules"));
  EXPECT_EQ(send("GET", std::string(kRouteRules)).body, "{\"error\":\"access_control_unavailable\"}");
  EXPECT_EQ(send("POST", std::string(kRouteRules), "{\"value\":\"a.example\",\"action\":\"deny-always\"}").status, 503);
  EXPECT_TRUE(audit->entries.empty());
}

}  // namespace
}  // namespace korvane::admin_access_control
