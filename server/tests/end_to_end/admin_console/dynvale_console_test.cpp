// The console's Dynvale routes over the real binary against the local HTTPS fake of the service:
// a sign-in refused and accepted, the domains and a name's availability, host claims (a taken
// label refused with the service's reason), the host selection saving the primary host as the
// server name, and the account's release withdrawing every host's AAAA record first; the
// registration's start and cancel and the IPv6 switch answered with the status view.

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "fakes/dynvale_fake.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/dynvale/dynvale_state_store.hpp"

namespace korvane::end_to_end {
namespace dynvale_console_end_to_end {

using namespace test_helpers;

constexpr std::string_view kDynvale = "/api/v1/admin/dynvale";

class DynvaleConsoleEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    fake.add_account("owner@example.com", "s3cret-pw", {});
    ::setenv("KORVANE_DYNVALE_API_BASE", fake.base_url().c_str(), 1);
    ::setenv("KORVANE_DYNVALE_IPV6_BASE", fake.base_url6().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KORVANE_DYNVALE_API_BASE");
    ::unsetenv("KORVANE_DYNVALE_IPV6_BASE");
  }

  HttpAnswer call(std::string_view method, std::string target, std::string_view body = {}) {
    return http_request(admin_port, method, std::string(kDynvale) + target,
                        {"Origin: http://127.0.0.1:" + std::to_string(admin_port), "Content-Type: application/json"},
                        body);
  }
  // The fake's requests from `from` on whose method and target are these.
  std::size_t count_since(std::size_t from, std::string_view method, std::string_view target) {
    const auto all = fake.requests();
    return static_cast<std::size_t>(std::count_if(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(),
        [&](const FakeHttpRequest& r) { return r.method == method && r.target == target; }));
  }

  FakeDynvaleService fake{"dynvale-console-e2e"};
};

TEST_F(DynvaleConsoleEndToEnd, SignsInClaimsSelectsAndReleasesTheAccount) {
  // An AAAA record was sent before: hosts that leave the selection are withdrawn.
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    dynvale_store::StoredIpv6 ipv6;
    ipv6.last_sent_ipv6 = "2001:db8::7";
    ipv6.last_sent_at = 86400;
    ASSERT_TRUE(dynvale_store::write_ipv6_state(database, ipv6));
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());

  const HttpAnswer refused = call("PUT", "/account", R"({"email":"owner@example.com","password":"wrong"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"({"error":"bad_credentials"})");
  EXPECT_NE(call("GET", "").body.find(R"("account":null)"), std::string::npos) << "nothing stored";
  const HttpAnswer signed_in = call("PUT", "/account", R"({"email":"owner@example.com","password":"s3cret-pw"})");
  EXPECT_EQ(signed_in.status, 200);
  EXPECT_EQ(signed_in.body, R"({"hosts":[],"limit":5})");

  const HttpAnswer domains = call("GET", "/domains");
  EXPECT_EQ(domains.status, 200);
  EXPECT_EQ(domains.body, R"({"domains":["a.example","b.example"],)"
                          R"("rule":{"min":3,"max":63,"pattern":"^[a-z0-9-]+$","noDoubleHyphen":true}})");
  EXPECT_EQ(call("GET", "/availability?name=x&domain=a.example").body, R"({"available":true,"reason":null})");
  EXPECT_EQ(call("GET", "/availability?name=x").status, 400);

  // A claim becomes the selection's first host, so its primary, so the server name.
  const HttpAnswer home = call("POST", "/hosts", R"({"hostname":" Home ","domain":"a.example"})");
  ASSERT_EQ(home.status, 200) << home.body;
  EXPECT_EQ(count_since(0, "POST", "/api/v1/hosts"), 1u);
  EXPECT_TRUE(home.body.starts_with(R"({"account":{"email":"owner@example.com"},"fqdn":"home.a.example",)"))
      << home.body;
  EXPECT_NE(home.body.find(R"("serverNameSaved":true,"service":")"), std::string::npos) << home.body;
  const HttpAnswer taken = call("POST", "/hosts", R"({"hostname":"home","domain":"a.example"})");
  EXPECT_EQ(taken.status, 422);
  EXPECT_EQ(taken.body, R"({"code":"label_taken","error":"rejected"})");
  EXPECT_EQ(call("GET", "/availability?name=home&domain=a.example").body, R"({"available":false,"reason":"taken"})");
  ASSERT_EQ(call("POST", "/hosts", R"({"hostname":"work","domain":"b.example"})").status, 200);
  EXPECT_EQ(fake.account_hosts("owner@example.com"), (std::vector<std::string>{"home.a.example", "work.b.example"}));
  EXPECT_NE(get_settings_family(admin_port, "server-name").body.find(R"("serverName":"home.a.example")"),
            std::string::npos);

  // Choosing only the second host makes it primary and the server name; the first one's AAAA
  // record is withdrawn.
  const std::size_t before_choice = fake.requests().size();
  const HttpAnswer chosen = call("PUT", "/host", R"({"fqdns":["WORK.b.example."]})");
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  EXPECT_NE(chosen.body.find(R"("primary":"work.b.example","registration":null,"registrationOutcome":null,)"
                             R"("serverNameSaved":true,)"),
            std::string::npos)
      << chosen.body;
  EXPECT_EQ(count_since(before_choice, "DELETE", "/api/v1/hosts/home.a.example/ipv6"), 1u);
  EXPECT_NE(get_settings_family(admin_port, "server-name").body.find(R"("serverName":"work.b.example")"),
            std::string::npos);
  ASSERT_EQ(call("PUT", "/host", R"({"fqdns":["work.b.example","home.a.example"]})").status, 200);

  // The release withdraws both hosts' records while the credentials are known.
  const std::size_t before_release = fake.requests().size();
  const HttpAnswer released = call("DELETE", "/account");
  ASSERT_EQ(released.status, 200) << released.body;
  EXPECT_TRUE(released.body.starts_with(R"({"aaaaMayRemain":false,"account":null,)")) << released.body;
  EXPECT_EQ(count_since(before_release, "DELETE", "/api/v1/hosts/work.b.example/ipv6"), 1u);
  EXPECT_EQ(count_since(before_release, "DELETE", "/api/v1/hosts/home.a.example/ipv6"), 1u);
  const HttpAnswer after = call("GET", "");
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body.starts_with(R"({"service":")")) << after.body;
  EXPECT_NE(after.body.find(R"("account":null,"fqdn":null,"primary":null,"hosts":[],"maxHosts":20,)"),
            std::string::npos)
      << after.body;
  stop();
}

TEST_F(DynvaleConsoleEndToEnd, RegistrationAndTheIpv6SwitchAnswerWithTheStatusView) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_EQ(call("POST", "/update").body, R"({"error":"not_linked"})");
  EXPECT_EQ(call("DELETE", "/ipv6").status, 409);
  EXPECT_EQ(call("PATCH", "/hosts").status, 405);

  const HttpAnswer started = call("POST", "/registration", R"({"email":"new@example.com","locale":"ja"})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_TRUE(started.body.starts_with(R"({"service":")")) << started.body;
  EXPECT_NE(started.body.find(R"("registration":{"email":"new@example.com","expiresAt":"2099-01-01T00:00:00Z"})"),
            std::string::npos)
      << started.body;
  ASSERT_EQ(fake.registrations().size(), 1u);
  EXPECT_EQ(fake.registrations()[0].locale, "ja");
  const HttpAnswer cancelled = call("DELETE", "/registration");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_NE(cancelled.body.find(R"("registration":null)"), std::string::npos) << cancelled.body;

  const HttpAnswer off = call("PUT", "/ipv6", R"({"registerIpv6":false})");
  EXPECT_EQ(off.status, 200);
  EXPECT_NE(off.body.find(R"("ipv6":{"register":false,)"), std::string::npos) << off.body;
  EXPECT_EQ(call("PUT", "/ipv6", R"({"registerIpv6":"true"})").status, 422);
  EXPECT_NE(call("GET", "").body.find(R"("ipv6":{"register":false,)"), std::string::npos) << "the switch stays";
  stop();
}

}  // namespace dynvale_console_end_to_end
}  // namespace korvane::end_to_end
