// The Dynvale routes over a real main database and a link whose transport answers by URL: the
// error reply of every link error, what is refused before any operation runs (no
// administrator, another method, a body that is not JSON, too deep or of the wrong keys, a
// query without its keys), every route's reply keys in their order, and the server-name save
// with its three attempts against other writers.

#include "admin/settings/dynvale/dynvale_routes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/update/link_services.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::admin_dynvale {
namespace {

using admin_http::AdminResponse;
using dynvale_client::DynvaleError;
using dynvale_client::DynvaleErrorKind;
using dynvale_client::ServiceReply;

std::optional<ServiceReply> answer(std::uint16_t status, std::string body = {}) {
  return ServiceReply{std::nullopt, std::move(body), status};
}

// Answers by the first route whose text the URL contains (its last reply repeats); none is a
// transport failure.
class UrlTransport final : public dynvale_client::DynvaleTransport {
 public:
  std::optional<ServiceReply> send(const dynvale_client::ServiceRequest& request) override {
    std::lock_guard lock(mutex);
    urls.push_back(request.url);
    for (auto& [part, replies] : routes) {
      if (request.url.find(part) == std::string::npos || replies.empty()) continue;
      auto reply = replies.front();
      if (replies.size() > 1) replies.erase(replies.begin());
      return reply;
    }
    return std::nullopt;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::vector<std::optional<ServiceReply>>>> routes;
  std::vector<std::string> urls;
};

// The unlinked status view: every key written, absent values as null.
constexpr std::string_view kUnlinkedIpv6 =
    R"({"register":true,"lastSent":null,"lastSentAt":null,"current":null,"currentState":"unknown","observed":null,)"
    R"("observedState":"not_yet","mismatch":false,"reachability":null,"withheld":null,"deletePending":false,)"
    R"("pendingHosts":[],"lastDelete":null})";

class DynvaleRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example"));
    control = std::make_shared<const open_nap_settings::OpenNapSettingsControl>(*database, nullptr);
    dynvale_account::DynvaleLinkOptions options;
    options.diagnostics = &diagnostics;
    link = std::make_shared<const dynvale_account::DynvaleLink>(
        *database, transport, dynvale_client::DynvaleEndpoints{"https://api.example", "https://v6.example"},
        std::move(options));
    admin_http::Router router = dynvale_routes();
    router.extension(control);
    router.extension(std::make_shared<const dynvale_update::LinkServices>(
        dynvale_update::LinkServices{link, {}, nullptr, {}}));
    service = std::move(router).into_service();
  }

  AdminResponse call(std::string method, std::string_view target, std::string body = {},
                     std::optional<admin_http::AuthenticatedAdmin> admin = admin_http::AuthenticatedAdmin{},
                     std::string content_type = "application/json") {
    admin_http::AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(target);
    if (!content_type.empty()) request.headers.add("Content-Type", content_type);
    request.body = std::move(body);
    if (admin) request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>(*admin));
    return rt::block_on(runtime, service(std::move(request)));
  }
  void route(std::string part, std::vector<std::optional<ServiceReply>> replies) {
    transport->routes.emplace_back(std::move(part), std::move(replies));
  }
  // A stored account (password "pw") with these hosts, the first one primary.
  void sign_in(const std::vector<std::string>& hosts) {
    dynvale_store::StoredLink state;
    state.account = dynvale_store::StoredAccount{"a@example.com", *dynvale_account::seal_secret_text(*link, "pw")};
    for (const auto& host : hosts) state.hosts.push_back({host, std::nullopt, std::nullopt});
    if (!hosts.empty()) state.primary = hosts.front();
    ASSERT_TRUE(dynvale_account::store_link_state(*link, state));
  }
  std::string server_name() { return open_nap_settings::load_open_nap_settings(*database)->settings.server_fqdn; }
  // The settings sections this writer saved last.
  std::string sections_written_by(std::string_view writer) {
    db::Connection c = temp.connect();
    return db::query_single_row(c,
                                "SELECT coalesce(group_concat(section, ','), '') FROM app_settings WHERE updated_by = ?1",
                                {std::string(writer)}, db::read_text_column)
        .value_or("<none>");
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<const open_nap_settings::OpenNapSettingsControl> control;
  std::shared_ptr<UrlTransport> transport = std::make_shared<UrlTransport>();
  std::ostringstream diagnostics;
  std::shared_ptr<const dynvale_account::DynvaleLink> link;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST(DynvaleErrorReply, EveryErrorHasItsStatusAndBody) {
  struct Case {
    DynvaleError error;
    int status;
    std::string body;
  } cases[] = {
      {DynvaleErrorKind::Invalid, 422, R"({"error":"invalid_input"})"},
      {DynvaleErrorKind::NotLinked, 409, R"({"error":"not_linked"})"},
      {DynvaleErrorKind::BadCredentials, 422, R"({"error":"bad_credentials"})"},
      {{DynvaleErrorKind::Rejected, "label_taken"}, 422, R"({"code":"label_taken","error":"rejected"})"},
      {{DynvaleErrorKind::RateLimited, "", std::nullopt}, 429, R"({"error":"rate_limited","retryAfter":null})"},
      {{DynvaleErrorKind::RateLimited, "", 120}, 429, R"({"error":"rate_limited","retryAfter":120})"},
      {{DynvaleErrorKind::Unavailable, "maintenance", std::nullopt}, 503,
       R"({"code":"maintenance","error":"dynvale_unavailable","retryAfter":null})"},
      {{DynvaleErrorKind::Unavailable, "upgrade", 60}, 503,
       R"({"code":"upgrade","error":"dynvale_unavailable","retryAfter":60})"},
      {DynvaleErrorKind::Unreachable, 502, R"({"error":"dynvale_unreachable"})"},
      {DynvaleErrorKind::Unexpected, 502, R"({"error":"dynvale_unexpected"})"},
      {DynvaleErrorKind::Storage, 503, R"({"error":"dynvale_link_unavailable"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text());
    const AdminResponse reply = dynvale_error_reply(c.error);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(DynvaleRoutesTest, RefusedRequestsRunNoOperation) {
  std::string deep;
  for (int i = 0; i < 129; ++i) deep += "[";
  for (int i = 0; i < 129; ++i) deep += "]";
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    bool admin;
    std::string content_type;
    int status;
  } cases[] = {
      {"no administrator", "GET", "/api/v1/admin/dynvale/hosts", "", false, "application/json", 401},
      {"no administrator for a change", "PUT", "/api/v1/admin/dynvale/account", R"({"email":"a@b.c","password":"x"})",
       false, "application/json", 401},
      {"another method", "PATCH", "/api/v1/admin/dynvale/hosts", "", true, "application/json", 405},
      {"not JSON", "PUT", "/api/v1/admin/dynvale/account", R"({"email":"a@b.c","password":"x"})", true, "text/plain",
       415},
      {"no content type", "PUT", "/api/v1/admin/dynvale/host", R"({"fqdns":[]})", true, "", 415},
      {"129 levels deep", "PUT", "/api/v1/admin/dynvale/account", deep, true, "application/json", 422},
      {"129 levels deep for the hosts", "PUT", "/api/v1/admin/dynvale/host", R"({"fqdns":)" + deep + "}", true,
       "application/json", 422},
      {"e-mail twice", "PUT", "/api/v1/admin/dynvale/account", R"({"email":"a@b.c","email":"d@e.f","password":"x"})",
       true, "application/json", 422},
      {"a key it does not have", "PUT", "/api/v1/admin/dynvale/account",
       R"({"email":"a@b.c","password":"x","remember":true})", true, "application/json", 422},
      {"a letter after the document", "PUT", "/api/v1/admin/dynvale/ipv6", R"({"registerIpv6":false}x)", true,
       "application/json", 400},
      {"switch as text", "PUT", "/api/v1/admin/dynvale/ipv6", R"({"registerIpv6":"false"})", true,
       "application/json", 422},
      {"availability without domain", "GET", "/api/v1/admin/dynvale/availability?name=x", "", true, "", 400},
      {"availability with name twice", "GET", "/api/v1/admin/dynvale/availability?name=x&name=y&domain=d", "", true,
       "", 400},
  };
  route("/", {answer(200, "{}")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AdminResponse reply =
        call(c.method, c.target, c.body,
             c.admin ? std::optional(admin_http::AuthenticatedAdmin{}) : std::nullopt, c.content_type);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 401) {
      EXPECT_EQ(reply.body, "");
    }
    if (c.status == 415) {
      EXPECT_EQ(reply.body, "Expected request with `Content-Type: application/json`");
    }
    EXPECT_TRUE(transport->urls.empty());
  }
  EXPECT_EQ(dynvale_account::load_ipv6_state(*link).value(), dynvale_store::StoredIpv6{});

  // The same document followed by a line feed is read.
  EXPECT_EQ(call("PUT", "/api/v1/admin/dynvale/ipv6", "{\"registerIpv6\":false}\n").status, 200);
  EXPECT_FALSE(dynvale_account::load_ipv6_state(*link).value().register_ipv6);
  // Without the link handle the route cannot run.
  admin_http::Router bare = dynvale_routes();
  admin_http::AdminService unwired = std::move(bare).into_service();
  admin_http::AdminRequest request;
  request.method = "GET";
  request.target = std::string(kStatusPath);
  request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
  EXPECT_EQ(rt::block_on(runtime, unwired(std::move(request))).status, 500);
}

TEST_F(DynvaleRoutesTest, EveryRouteRepliesWithItsKeysInOrder) {
  const std::string unlinked = R"({"service":"https://api.example","account":null,"fqdn":null,"primary":null,)"
                               R"("hosts":[],"maxHosts":20,"lastSuccess":null,"lastResult":null,"halted":null,)"
                               R"("registration":null,"registrationOutcome":null,"ipv6":)" +
                               std::string(kUnlinkedIpv6) + "}";
  EXPECT_EQ(call("GET", kStatusPath).body, unlinked);
  EXPECT_EQ(call("POST", kUpdatePath).body, R"({"error":"not_linked"})");
  EXPECT_EQ(call("DELETE", kIpv6Path).status, 409);

  route("/hostnames/availability", {answer(200, R"({"available":false})")});
  route("/domains", {answer(200, R"({"domains":["a.example"],"hostname_rule":{"no_double_hyphen":true,)"
                                 R"("pattern":"p","max":63,"min":1}})")});
  EXPECT_EQ(call("GET", "/api/v1/admin/dynvale/availability?domain=a.example&name=x&other=1").body,
            R"({"available":false,"reason":null})");
  EXPECT_EQ(call("GET", "/api/v1/admin/dynvale/availability?domain=a.example&name=").body,
            R"({"error":"invalid_input"})");
  EXPECT_EQ(call("GET", kDomainsPath).body,
            R"({"domains":["a.example"],"rule":{"min":1,"max":63,"pattern":"p","noDoubleHyphen":true}})");

  route("/api/v1/hosts/", {answer(200, R"({"removed":true})")});
  route("/api/v1/hosts", {answer(200, R"({"limit":4,"hosts":[{"updated_at":"2025-01-31T09:05:00Z","status":"active",)"
                                      R"("fqdn":"a.example"}]})"),
                          answer(200, R"({"limit":4,"hosts":[{"updated_at":"2025-01-31T09:05:00Z","status":"active",)"
                                      R"("fqdn":"a.example"}]})"),
                          answer(201, R"({"fqdn":"b.example"})")});
  const std::string host_list = R"({"hosts":[{"fqdn":"a.example","hostname":null,"ipv4":null,"ipv6":null,)"
                                R"("status":"active","updatedAt":"2025-01-31T09:05:00Z"}],"limit":4})";
  const AdminResponse signed_in = call("PUT", kAccountPath, R"({"email":"a@example.com","password":"pw"})");
  EXPECT_EQ(signed_in.status, 200);
  EXPECT_EQ(signed_in.body, host_list);
  EXPECT_EQ(call("GET", kHostsPath).body, host_list);

  // No host selected yet: the object writing without `serverNameSaved`.
  const AdminResponse none = call("PUT", kHostPath, R"({"fqdns":[]})");
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(none.body.starts_with(R"({"account":{"email":"a@example.com"},"fqdn":null,"halted":null,"hosts":[],)"))
      << none.body;
  EXPECT_EQ(none.body.find("serverNameSaved"), std::string::npos);

  const AdminResponse chosen = call("PUT", kHostPath, R"({"fqdns":["A.example"]})");
  EXPECT_EQ(chosen.body,
            R"({"account":{"email":"a@example.com"},"fqdn":"a.example","halted":null,)"
            R"("hosts":[{"fqdn":"a.example","halted":null,"lastResult":null,"primary":true}],)"
            R"("ipv6":{"current":null,"currentState":"unknown","deletePending":false,"lastDelete":null,)"
            R"("lastSent":null,"lastSentAt":null,"mismatch":false,"observed":null,"observedState":"not_yet",)"
            R"("pendingHosts":[],"reachability":null,"register":true,"withheld":null},"lastResult":null,)"
            R"("lastSuccess":null,"maxHosts":20,"primary":"a.example","registration":null,)"
            R"("registrationOutcome":null,"serverNameSaved":true,"service":"https://api.example"})");
  EXPECT_EQ(server_name(), "a.example");
  EXPECT_NE(sections_written_by("loopback-admin"), "");

  const AdminResponse claimed =
      call("POST", kHostsPath, R"({"hostname":"b","domain":"example"})", admin_http::AuthenticatedAdmin{"root"});
  EXPECT_EQ(claimed.status, 200);
  EXPECT_NE(claimed.body.find(R"({"fqdn":"b.example","halted":null,"lastResult":null,"primary":false}])"),
            std::string::npos)
      << claimed.body;
  EXPECT_NE(claimed.body.find(R"("serverNameSaved":true,"service")"), std::string::npos);
  EXPECT_EQ(sections_written_by("root"), "") << "the name was already saved: nothing written";

  for (const auto& [method, target, body] : std::vector<std::tuple<std::string, std::string_view, std::string>>{
           {"POST", kUpdatePath, ""},
           {"PUT", kIpv6Path, R"({"registerIpv6":true})"},
           {"DELETE", kRegistrationPath, ""}}) {
    SCOPED_TRACE(method + " " + std::string(target));
    const AdminResponse view = call(method, target, body);
    EXPECT_EQ(view.status, 200) << view.body;
    EXPECT_TRUE(view.body.starts_with(R"({"service":"https://api.example","account":{"email":"a@example.com"},)"))
        << view.body;
    EXPECT_TRUE(view.body.ends_with(R"("pendingHosts":[],"lastDelete":null}})")) << view.body;
  }

  const AdminResponse released = call("DELETE", kAccountPath);
  EXPECT_EQ(released.status, 200);
  EXPECT_TRUE(released.body.starts_with(R"({"aaaaMayRemain":false,"account":null,"fqdn":null,"halted":null,)"))
      << released.body;
  EXPECT_EQ(call("GET", kStatusPath).body, unlinked);
}

TEST_F(DynvaleRoutesTest, TheServerNameSaveTriesThreeTimesAgainstOtherWriters) {
  struct Case {
    int conflicts;
    bool saved;
    int attempts;
  } cases[] = {{0, true, 1}, {1, true, 2}, {2, true, 3}, {3, false, 3}, {5, false, 3}};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conflicts);
    const std::string name = "n" + std::to_string(index++) + ".example";
    int attempts = 0;
    // Another writer saves the record between this save's load and its own save.
    const ServerNameSave racing = [&](const open_nap_settings::OpenNapSettingsControl& ctl,
                                      const open_nap_settings::LoadedOpenNapSettings& loaded, std::string_view wanted,
                                      std::string_view actor) {
      if (attempts++ < c.conflicts) {
        auto copy = open_nap_settings::clone_open_nap_settings(loaded.settings);
        copy.display_name = "other " + std::to_string(attempts);
        EXPECT_TRUE(open_nap_settings::save_and_apply_server_settings(ctl, static_cast<std::uint64_t>(loaded.revision),
                                                                      std::move(copy), "other"));
      }
      return admin_settings_families::save_server_name_step(ctl, loaded, wanted, actor);
    };
    EXPECT_EQ(save_server_name(*control, name, "root", racing), c.saved);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(server_name() == name, c.saved);
  }
  // Already the server name: nothing is written.
  int calls = 0;
  const ServerNameSave counting = [&](const auto&, const auto&, std::string_view, std::string_view) {
    ++calls;
    return std::expected<open_nap_settings::LoadedOpenNapSettings, open_nap_settings::OpenNapSettingsError>(
        std::unexpected(open_nap_settings::OpenNapSettingsError(open_nap_settings::OpenNapSettingsErrorKind::Persistence)));
  };
  EXPECT_TRUE(save_server_name(*control, server_name(), "root", counting));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(save_server_name(*control, "other.example", "root", counting));
  EXPECT_EQ(calls, 1) << "only a conflict is tried again";
}

}  // namespace
}  // namespace korvane::admin_dynvale
