#include "network/dynvale_link/update/host_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "update_test_support.hpp"

namespace korvane::dynvale_update {
namespace {

using dynvale_client::DynvaleErrorKind;
using dynvale_store::StoredHost;
using dynvale_store::StoredResult;
using testing::reply;

std::vector<std::string> numbered_hosts(std::size_t count) {
  std::vector<std::string> hosts;
  for (std::size_t i = 0; i < count; ++i) hosts.push_back("h" + std::to_string(i) + ".example");
  return hosts;
}

class HostSelection : public testing::UpdateFixture {
 protected:
  std::vector<std::string> stored_names() { return selected_host_names(state()); }
};

TEST_F(HostSelection, SelectionNormalisesKeepsThePrimaryAndQueuesHostsThatLeave) {
  struct Case {
    std::string name;
    std::vector<std::string> requested;
    bool record_sent;
    std::vector<std::string> hosts;  // stored afterwards; empty with `invalid`
    std::optional<std::string> primary;
    std::vector<std::string> pending;
    std::size_t removal_requests;
    bool invalid = false;
  } cases[] = {
      {"case and root dot fold into one", {"B.Example.", "b.example"}, false, {"b.example"}, "b.example", {}, 0},
      {"primary kept wherever it stands", {"c.example", "a.example"}, true, {"c.example", "a.example"}, "a.example",
       {"b.example"}, 1},
      {"primary left out: the first name", {"c.example", "b.example"}, true, {"c.example", "b.example"},
       "c.example", {"a.example"}, 1},
      {"nothing sent: nothing queued", {"c.example"}, false, {"c.example"}, "c.example", {}, 0},
      {"empty list clears all", {}, true, {}, std::nullopt, {"a.example", "b.example"}, 2},
      {"a bad name changes nothing", {"c.example", "bad_name.example"}, true, {}, std::nullopt, {}, 0, true},
      {"twenty-one names", numbered_hosts(21), true, {}, std::nullopt, {}, 0, true},
      {"twenty names", numbered_hosts(20), true, numbered_hosts(20), "h0.example", {"a.example", "b.example"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(seed({"a.example", "b.example"}));
    dynvale_store::StoredIpv6 ipv6_state;
    if (c.record_sent) ipv6_state.last_sent_ipv6 = "2001:db8::1";
    ASSERT_NO_FATAL_FAILURE(seed_ipv6(ipv6_state));
    scripted->sent.clear();
    // The removal run's answers: 429 keeps every host pending.
    scripted->replies = {reply(429)};
    const auto selected = select_hosts(*link, c.requested, kNow);
    if (c.invalid) {
      ASSERT_FALSE(selected);
      EXPECT_EQ(selected.error().kind, DynvaleErrorKind::Invalid);
      EXPECT_EQ(stored_names(), (std::vector<std::string>{"a.example", "b.example"}));
      EXPECT_TRUE(scripted->sent.empty());
      continue;
    }
    ASSERT_TRUE(selected) << selected.error().text();
    EXPECT_EQ(stored_names(), c.hosts);
    EXPECT_EQ(state().primary, c.primary);
    EXPECT_EQ(ipv6().pending_hosts, c.pending);
    // A rate-limited removal run stops after its first host.
    EXPECT_EQ(scripted->sent.size(), std::min<std::size_t>(c.removal_requests, 1));
  }
}

TEST_F(HostSelection, SelectionKeepsResultsClearsHaltsAndUnqueuesReselectedHosts) {
  ASSERT_NO_FATAL_FAILURE(seed({"a.example", "b.example"}));
  auto seeded = state();
  seeded.hosts[0].result = StoredResult{"good", 5};
  seeded.hosts[0].halted = "nohost";
  seeded.last_result = StoredResult{"good", 5};
  seeded.halted = "abuse";
  seeded.registration_outcome = "verified";
  ASSERT_TRUE(dynvale_account::store_link_state(*link, seeded));
  dynvale_store::StoredIpv6 ipv6_state;
  ipv6_state.last_sent_ipv6 = "2001:db8::1";
  ipv6_state.pending_hosts = {"c.example", "z.example"};
  ASSERT_NO_FATAL_FAILURE(seed_ipv6(ipv6_state));
  link->with_run_status([](dynvale_account::LinkRunStatus& status) {
    status.update_retry_pending = true;
    status.update_retry_at = kNow + 600;
  });
  scripted->replies = {reply(200, R"({"removed":true})")};

  ASSERT_TRUE(select_hosts(*link, {"a.example", "c.example"}, kNow));
  const auto after = state();
  ASSERT_EQ(after.hosts.size(), 2u);
  EXPECT_EQ(after.hosts[0], (StoredHost{"a.example", StoredResult{"good", 5}, std::nullopt}));
  EXPECT_EQ(after.hosts[1], (StoredHost{"c.example", std::nullopt, std::nullopt}));
  EXPECT_FALSE(after.last_result || after.halted || after.registration_outcome);
  EXPECT_FALSE(link->with_run_status([](const dynvale_account::LinkRunStatus& s) { return s.update_retry_pending; }));
  // c.example is selected again and stays published; b.example left and z.example was pending:
  // one removal run takes both.
  ASSERT_EQ(scripted->sent.size(), 2u);
  EXPECT_EQ(scripted->sent[0].url, "https://api.example/api/v1/hosts/z.example/ipv6");
  EXPECT_EQ(scripted->sent[1].url, "https://api.example/api/v1/hosts/b.example/ipv6");
  EXPECT_TRUE(ipv6().pending_hosts.empty());
}

TEST_F(HostSelection, AFailedRemovalRunIsOnlyADiagnosticLine) {
  ASSERT_NO_FATAL_FAILURE(seed({"a.example", "b.example"}));
  dynvale_store::StoredIpv6 ipv6_state;
  ipv6_state.last_sent_ipv6 = "2001:db8::1";
  ASSERT_NO_FATAL_FAILURE(seed_ipv6(ipv6_state));
  auto broken = state();
  broken.account->password = "not sealed";
  ASSERT_TRUE(dynvale_account::store_link_state(*link, broken));
  diagnostics.str("");
  ASSERT_TRUE(select_hosts(*link, {"a.example"}, kNow));
  EXPECT_EQ(diagnostics.str(), "KORVANE_DYNVALE_LINK_DEGRADED stage=aaaa_delete error=Storage\n");
  EXPECT_EQ(ipv6().pending_hosts, (std::vector<std::string>{"b.example"}));
}

TEST_F(HostSelection, ClaimChecksBeforeAnyRequestAndJoinsTheSelection) {
  struct Case {
    std::string name;
    std::string hostname;
    std::string domain;
    std::size_t selected_before;
    std::optional<dynvale_client::ServiceReply> answer;
    std::optional<std::string> body;     // sent; none when nothing is
    std::optional<std::string> created;  // none: the error
    DynvaleErrorKind error;
    std::size_t selected_after;
  } cases[] = {
      {"sent trimmed and lower-cased", "  My-Home ", " A.Example ", 1, reply(201, R"({"fqdn":"My-Home.a.example."})"),
       R"({"domain":"a.example","hostname":"my-home"})", "my-home.a.example", {}, 2},
      {"63-byte label", std::string(63, 'l'), "a.example", 0, reply(201, R"({"fqdn":"l.a.example"})"),
       R"({"domain":"a.example","hostname":")" + std::string(63, 'l') + R"("})", "l.a.example", {}, 1},
      {"64-byte label", std::string(64, 'l'), "a.example", 0, std::nullopt, std::nullopt, std::nullopt,
       DynvaleErrorKind::Invalid, 0},
      {"empty label", "   ", "a.example", 0, std::nullopt, std::nullopt, std::nullopt, DynvaleErrorKind::Invalid, 0},
      {"254-byte domain", "x", std::string(254, 'd'), 0, std::nullopt, std::nullopt, std::nullopt,
       DynvaleErrorKind::Invalid, 0},
      {"nineteen selected", "x", "a.example", 19, reply(201, R"({"fqdn":"x.a.example"})"),
       R"({"domain":"a.example","hostname":"x"})", "x.a.example", {}, 20},
      {"twenty selected", "x", "a.example", 20, std::nullopt, std::nullopt, std::nullopt, DynvaleErrorKind::Invalid,
       20},
      {"already selected", "h0", "example", 2, reply(201, R"({"fqdn":"h0.example"})"),
       R"({"domain":"example","hostname":"h0"})", "h0.example", {}, 2},
      {"200 is not a claim", "x", "a.example", 1, reply(200, R"({"fqdn":"x.a.example"})"),
       R"({"domain":"a.example","hostname":"x"})", std::nullopt, DynvaleErrorKind::Unexpected, 1},
      {"taken", "x", "a.example", 1, reply(422, R"({"error":"label_taken"})"),
       R"({"domain":"a.example","hostname":"x"})", std::nullopt, DynvaleErrorKind::Rejected, 1},
      {"created name unusable", "x", "a.example", 1, reply(201, R"({"fqdn":"x_y"})"),
       R"({"domain":"a.example","hostname":"x"})", std::nullopt, DynvaleErrorKind::Invalid, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(seed(numbered_hosts(c.selected_before)));
    scripted->sent.clear();
    scripted->replies = {c.answer};
    const auto claimed = claim_host(*link, c.hostname, c.domain, kNow);
    if (!c.body) {
      EXPECT_TRUE(scripted->sent.empty());
    } else {
      ASSERT_FALSE(scripted->sent.empty());
      EXPECT_EQ(scripted->sent[0].url, "https://api.example/api/v1/hosts");
      EXPECT_EQ(scripted->sent[0].body, c.body);
      EXPECT_EQ(header(0, "Authorization"), kAuthorization);
    }
    if (c.created) {
      ASSERT_TRUE(claimed) << claimed.error().text();
      EXPECT_EQ(*claimed, *c.created);
      const auto names = stored_names();
      EXPECT_EQ(std::count(names.begin(), names.end(), *c.created), 1);
    } else {
      ASSERT_FALSE(claimed);
      EXPECT_EQ(claimed.error().kind, c.error);
    }
    EXPECT_EQ(stored_names().size(), c.selected_after);
  }
}

TEST_F(HostSelection, ClaimNeedsAnAccount) {
  make_link();
  EXPECT_EQ(claim_host(*link, "x", "a.example", kNow).error().kind, DynvaleErrorKind::NotLinked);
  EXPECT_EQ(list_hosts(*link).error().kind, DynvaleErrorKind::NotLinked);
  EXPECT_EQ(select_hosts(*link, {"a.example"}, kNow).error().kind, DynvaleErrorKind::NotLinked);
  EXPECT_TRUE(scripted->sent.empty());
}

TEST_F(HostSelection, ARejectedListingHaltsOnlyTheAccountItWasMadeFor) {
  ASSERT_NO_FATAL_FAILURE(seed({"a.example"}));
  scripted->replies = {reply(200, R"({"hosts":[],"limit":3})")};
  EXPECT_EQ(list_hosts(*link).value(), (dynvale_store::HostList{{}, 3}));
  EXPECT_EQ(state().halted, std::nullopt);

  scripted->replies = {reply(401)};
  EXPECT_EQ(list_hosts(*link).error().kind, DynvaleErrorKind::BadCredentials);
  EXPECT_EQ(state().halted, "badauth");

  // Replaced by another account while the request runs: nothing is marked.
  auto routed = std::make_shared<testing::RoutedTransport>();
  routed->routes = {{"/hosts", {reply(401)}}};
  make_link(routed);
  ASSERT_NO_FATAL_FAILURE(seed({"a.example"}));
  routed->before = [this](const dynvale_client::ServiceRequest&) { seed({"a.example"}, "b@example.com"); };
  EXPECT_EQ(list_hosts(*link).error().kind, DynvaleErrorKind::BadCredentials);
  EXPECT_EQ(state().halted, std::nullopt);
}

}  // namespace
}  // namespace korvane::dynvale_update
