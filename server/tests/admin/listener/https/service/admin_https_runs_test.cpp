// The check and apply runs against a fake Dynvale service: receiving and installing a certificate,
// an unchanged one staying current, a certificate refused for its key or host, the apply's rate
// limit, counted applications, the halt after rejected credentials, pruning unlinked hosts, a run
// while another runs, and the overall result.

#include <gtest/gtest.h>

#include <future>

#include "admin_https_test_support.hpp"

namespace korvane::admin_https {
namespace {

using testing::certificate_route;
using testing::hosts_route;
using testing::reply;
using R = AdminHttpsResult;

class AdminHttpsRunsTest : public testing::AdminHttpsFixture {};

TEST_F(AdminHttpsRunsTest, ACheckReceivesInstallsAndThenKeepsTheListedCertificate) {
  link_hosts({"admin.test.example", "b.test.example"});
  enable_document();
  const auto pair = ca.issue("DNS:admin.test.example", now - 60, now + 86400);
  const std::string print = fingerprint(pair, "admin.test.example", now);
  transport->routes[hosts_route()] = {
      listed({{"admin.test.example", std::make_pair("issued", print)}, {"b.test.example", std::nullopt}})};
  transport->routes[certificate_route("GET", "admin.test.example")] = {issued(pair)};

  EXPECT_EQ(service->run_check(now, false), R::received);
  ASSERT_TRUE(entry("admin.test.example")->certificate);
  EXPECT_EQ(entry("admin.test.example")->certificate->fingerprint, print);
  EXPECT_EQ(entry("admin.test.example")->certificate->not_after, now + 86400);
  EXPECT_EQ(entry("b.test.example")->remote->status, RemoteStatus::not_requested);
  EXPECT_EQ(served_fingerprint(*serving, "admin.test.example"), print);
  EXPECT_EQ(service->served_host_names(), std::vector<std::string>{"admin.test.example"});
  EXPECT_NE(store_certificate_for_time(*client_store, now), nullptr);  // the client port sees it too
  EXPECT_EQ(document().last_result, (StoredResult{R::received, now}));
  EXPECT_EQ(document().last_check_at, now);
  // The stored chain and key are sealed, never in the clear.
  EXPECT_EQ(entry("admin.test.example")->certificate->key.find("PRIVATE KEY"), std::string::npos);
  const auto events = logged_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("level":"info")"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("system.admin_certificate"), std::string::npos);
  EXPECT_NE(events[0].find(R"("outcome":"received")"), std::string::npos) << events[0];
  EXPECT_NE(lines.str().find("KORVANE_ADMIN_HTTPS host=admin.test.example result=received\n"), std::string::npos);
  EXPECT_NE(lines.str().find("KORVANE_ADMIN_HTTPS host=b.test.example result=not_requested\n"), std::string::npos);

  // Nothing changed at the service: current, no fetch, no event.
  transport->sent.clear();
  transport->routes[hosts_route()] = {listed(
      {{"admin.test.example", std::make_pair("issued", print)}, {"b.test.example", std::make_pair("issued", print)}})};
  const auto other = ca.issue("DNS:b.test.example", now - 60, now + 86400);
  transport->routes[certificate_route("GET", "b.test.example")] = {issued(other)};
  EXPECT_EQ(service->run_check(now + 10, false), R::received);  // b's listed print is not its own
  EXPECT_EQ(std::count(transport->sent.begin(), transport->sent.end(), certificate_route("GET", "admin.test.example")),
            0);
  EXPECT_EQ(entry("admin.test.example")->last_result, (StoredResult{R::current, now + 10}));
}

TEST_F(AdminHttpsRunsTest, AFetchedCertificateThatDoesNotValidateIsNotStored) {
  link_hosts({"admin.test.example"});
  enable_document();
  const auto good = ca.issue("DNS:admin.test.example", now - 60, now + 86400);
  const auto other = ca.issue("DNS:admin.test.example", now - 60, now + 86400);
  struct Case {
    std::string what;
    test_helpers::TestKeyPair served;
    std::string reason;
  };
  auto wrong_key = good;
  wrong_key.key_pem = other.key_pem;
  const std::vector<Case> cases = {
      {"a key that is not the leaf's", wrong_key, "Rejected"},
      {"another host", ca.issue("DNS:other.test.example", now - 60, now + 86400), "WrongHost"},
      {"expired", ca.issue("DNS:admin.test.example", now - 7200, now - 60), "Expired"},
      {"not yet valid", ca.issue("DNS:admin.test.example", now + 3600, now + 86400), "NotYetValid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.str("");
    transport->routes[hosts_route()] = {listed({{"admin.test.example", std::make_pair("issued", "ffff")}})};
    transport->routes[certificate_route("GET", "admin.test.example")] = {issued(c.served)};
    EXPECT_EQ(service->run_check(now, false), R::invalid_certificate);
    EXPECT_FALSE(entry("admin.test.example")->certificate.has_value());
    EXPECT_EQ(served_fingerprint(*serving, "admin.test.example"), std::nullopt);
    EXPECT_NE(
        lines.str().find("KORVANE_ADMIN_HTTPS_INVALID_CERTIFICATE host=admin.test.example reason=" + c.reason + "\n"),
        std::string::npos)
        << lines.str();
    const auto events = logged_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"("level":"error")"), std::string::npos) << events[0];
  }
}

TEST_F(AdminHttpsRunsTest, AnApplyStopsOrIsLimitedByRateLimiting) {
  const std::vector<std::string> hosts = {"a.test.example", "b.test.example", "c.test.example"};
  struct Case {
    std::string what;
    std::optional<dynvale_client::ServiceReply> second;
    std::vector<RunItem> items;
    std::optional<std::int64_t> apply_not_before;
  };
  const std::vector<Case> cases = {
      {"Retry-After 601",
       reply(429, "", 601),
       {{"a.test.example", R::applied}, {"b.test.example", R::apply_limited}, {"c.test.example", R::apply_limited}},
       now + 601},
      {"Retry-After 3600",
       reply(429, "", 3600),
       {{"a.test.example", R::applied}, {"b.test.example", R::apply_limited}, {"c.test.example", R::apply_limited}},
       now + 3600},
      {"Retry-After 600",
       reply(429, "", 600),
       {{"a.test.example", R::applied}, {"b.test.example", R::dynvale_rate_limited}},
       std::nullopt},
      {"no Retry-After",
       reply(429),
       {{"a.test.example", R::applied}, {"b.test.example", R::dynvale_rate_limited}},
       std::nullopt},
      {"suspended",
       reply(403),
       {{"a.test.example", R::applied}, {"b.test.example", R::suspended}, {"c.test.example", R::applied}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stored fresh;
    fresh.enabled = true;
    fresh.apply_not_before = now + 5;  // cleared by a run that ends without a limit
    write(fresh);
    link_hosts(hosts);
    transport->sent.clear();
    transport->routes.clear();
    transport->routes[certificate_route("POST", "a.test.example")] = {reply(202, R"({"status":"pending"})")};
    transport->routes[certificate_route("POST", "b.test.example")] = {c.second};
    transport->routes[certificate_route("POST", "c.test.example")] = {reply(200, R"({"status":"pending"})")};
    service->run_check(now, true).value();
    std::vector<RunItem> items;
    for (const auto& host : hosts) {
      const auto stored = entry(host);
      if (stored && stored->last_result) items.push_back({host, stored->last_result->code});
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(document().apply_not_before, c.apply_not_before);
    EXPECT_EQ(document().requests, std::vector<std::int64_t>{now});  // only the 202 counts
    EXPECT_EQ(std::count(transport->sent.begin(), transport->sent.end(), certificate_route("POST", "c.test.example")),
              c.items.size() == 3 && c.items[2].result == R::applied ? 1 : 0);
  }
}

TEST_F(AdminHttpsRunsTest, AnApplyWithEveryHostWaitingChecksInstead) {
  link_hosts({"a.test.example"});
  Stored stored;
  stored.enabled = true;
  host_entry(stored, "a.test.example").remote = StoredRemoteState{RemoteStatus::pending, std::nullopt, now - 100};
  write(stored);
  transport->routes[certificate_route("GET", "a.test.example")] = {reply(200, R"({"status":"pending"})")};
  EXPECT_EQ(service->run_check(now, true), R::pending);
  // One waiting host is fetched directly, without the host list.
  EXPECT_EQ(transport->sent, std::vector<std::string>{certificate_route("GET", "a.test.example")});
}

TEST_F(AdminHttpsRunsTest, RejectedCredentialsHaltTheLinkAndLaterRunsSendNothing) {
  link_hosts({"a.test.example", "b.test.example"});
  enable_document();
  transport->routes[hosts_route()] = {reply(401)};
  EXPECT_EQ(service->run_check(now, false), R::dynvale_bad_credentials);
  EXPECT_EQ(state().halted, "badauth");
  EXPECT_EQ(logged_events().size(), 2u);

  transport->sent.clear();
  EXPECT_EQ(service->run_check(now + 1, false), R::dynvale_bad_credentials);
  EXPECT_TRUE(transport->sent.empty());
  EXPECT_EQ(entry("b.test.example")->last_result, (StoredResult{R::dynvale_bad_credentials, now + 1}));
  EXPECT_TRUE(logged_events().empty());
}

TEST_F(AdminHttpsRunsTest, RunsRefuseWhenOffBusyOrUnlinked) {
  link_hosts({"a.test.example"});
  EXPECT_EQ(service->run_check(now, false), std::unexpected(AdminHttpsError{AdminHttpsErrorKind::Disabled}));
  EXPECT_EQ(document().last_check_at, 0);

  enable_document();
  std::optional<std::expected<R, AdminHttpsError>> inner;
  transport->during_send = [&] {
    // From another thread, as a concurrent caller would.
    if (!inner) inner = std::async(std::launch::async, [&] { return service->run_check(now, false); }).get();
  };
  transport->routes[hosts_route()] = {listed({{"a.test.example", std::nullopt}})};
  EXPECT_EQ(service->run_check(now, false), R::not_requested);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(*inner, std::unexpected(AdminHttpsError{AdminHttpsErrorKind::Busy}));
  transport->during_send = nullptr;

  unlink();
  EXPECT_EQ(service->run_check(now + 5, false), R::not_linked);
  EXPECT_EQ(document().last_result, (StoredResult{R::not_linked, now + 5}));
  EXPECT_NE(lines.str().find("KORVANE_ADMIN_HTTPS host= result=not_linked\n"), std::string::npos);
}

TEST_F(AdminHttpsRunsTest, AHostThatLeavesTheLinkLosesItsEntry) {
  link_hosts({"a.test.example", "b.test.example"});
  Stored stored;
  stored.enabled = true;
  host_entry(stored, "a.test.example").remote = StoredRemoteState{RemoteStatus::issued, std::nullopt, now};
  host_entry(stored, "b.test.example").remote = StoredRemoteState{RemoteStatus::issued, std::nullopt, now};
  write(stored);
  link_hosts({"b.test.example"});
  transport->routes[hosts_route()] = {listed({{"b.test.example", std::nullopt}})};
  service->run_check(now, false).value();
  EXPECT_FALSE(entry("a.test.example").has_value());
  EXPECT_TRUE(entry("b.test.example").has_value());
}

TEST(AdminHttpsOverallResult, TakesTheMostSevereCode) {
  const std::vector<std::pair<std::vector<R>, R>> cases = {
      {{}, R::not_linked},
      {{R::received, R::dynvale_unavailable}, R::dynvale_unavailable},
      {{R::current, R::pending}, R::pending},
      {{R::current, R::current}, R::current},
      {{R::applied, R::apply_limited}, R::apply_limited},
      {{R::suspended, R::dynvale_rejected}, R::suspended},
      {{R::storage_failed, R::dynvale_bad_credentials}, R::dynvale_bad_credentials},
  };
  for (const auto& [codes, overall] : cases) {
    std::vector<RunItem> items;
    for (const R code : codes) items.push_back({"h", code});
    EXPECT_EQ(overall_result(items), overall);
  }
}

}  // namespace
}  // namespace korvane::admin_https
