#include "network/dynvale_link/update/aaaa_removal.hpp"

#include <gtest/gtest.h>

#include "update_test_support.hpp"

namespace korvane::dynvale_update {
namespace {

using testing::reply;

class AaaaRemoval : public testing::UpdateFixture {
 protected:
  void pending(std::vector<std::string> hosts) {
    dynvale_store::StoredIpv6 state;
    state.pending_hosts = std::move(hosts);
    seed_ipv6(state);
  }
};

TEST_F(AaaaRemoval, OutcomesPerHostDecideWhatStaysPendingAndTheRunsResult) {
  struct Case {
    std::string name;
    std::vector<std::optional<dynvale_client::ServiceReply>> answers;
    RemovalOutcome overall;
    std::vector<std::string> still_pending;
    std::size_t requests;
  } cases[] = {
      {"404 then removed", {reply(404), reply(200, "{\"removed\": true}")}, RemovalOutcome::NotAvailable,
       {"a.example"}, 3},
      {"removed then 401", {reply(200, " {\"removed\":true,\"x\":1} "), reply(401)}, RemovalOutcome::BadCredentials,
       {"b.example", "c.example"}, 2},
      {"unreachable then 429", {std::nullopt, reply(429)}, RemovalOutcome::Unreachable,
       {"a.example", "b.example", "c.example"}, 2},
      {"all not present", {reply(200, "{\"removed\":false}")}, RemovalOutcome::NotPresent, {}, 3},
      {"removed and not present", {reply(200, "{\"removed\":true}"), reply(200, "{\"removed\":false}")},
       RemovalOutcome::Removed, {}, 3},
      {"empty body", {reply(200, "")}, RemovalOutcome::NotAvailable, {"a.example", "b.example", "c.example"}, 3},
      {"removed as text", {reply(200, "{\"removed\":\"yes\"}")}, RemovalOutcome::NotAvailable,
       {"a.example", "b.example", "c.example"}, 3},
      {"403 then 500", {reply(403), reply(500)}, RemovalOutcome::HostUnavailable,
       {"a.example", "b.example", "c.example"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed({"a.example", "b.example", "c.example"});
    pending({"a.example", "b.example", "c.example"});
    scripted->replies = c.answers;
    scripted->sent.clear();
    const auto outcome = delete_pending_ipv6_hosts(*link, kNow);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.overall);
    EXPECT_EQ(scripted->sent.size(), c.requests);
    const auto after = ipv6();
    EXPECT_EQ(after.pending_hosts, c.still_pending);
    EXPECT_EQ(after.last_delete, (dynvale_store::StoredIpv6Result{std::string(removal_word(c.overall)), kNow}));
    EXPECT_EQ(state().halted == std::optional<std::string>("badauth"), c.overall == RemovalOutcome::BadCredentials);
  }
}

TEST_F(AaaaRemoval, EachHostGetsOneDeleteAndOneLine) {
  seed({"a.example", "b.example"});
  pending({"a.example", "b.example"});
  scripted->replies = {reply(404), reply(200, "{\"removed\": true}")};
  ASSERT_EQ(delete_pending_ipv6_hosts(*link, kNow), RemovalOutcome::NotAvailable);
  ASSERT_EQ(scripted->sent.size(), 2u);
  EXPECT_EQ(scripted->sent[0].method, dynvale_client::RequestMethod::DELETE);
  EXPECT_EQ(scripted->sent[0].url, "https://api.example/api/v1/hosts/a.example/ipv6");
  EXPECT_EQ(header(0, "Authorization"), std::string(kAuthorization));
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_DYNVALE_AAAA_DELETE host=a.example result=not_available\n"
            "KORVANE_DYNVALE_AAAA_DELETE host=b.example result=removed\n");
}

TEST_F(AaaaRemoval, ARateLimitedRunHoldsTheNextRemovalBack) {
  struct Case {
    std::optional<std::uint64_t> retry_after;
    std::int64_t until;
  } cases[] = {{std::nullopt, kNow + 1800}, {120, kNow + 120}};
  for (const auto& c : cases) {
    seed({"a.example"});
    pending({"a.example"});
    scripted->replies = {reply(429, "", c.retry_after)};
    ASSERT_EQ(delete_pending_ipv6_hosts(*link, kNow), RemovalOutcome::RateLimited);
    const auto status = link->with_run_status([](const dynvale_account::LinkRunStatus& s) { return s; });
    EXPECT_TRUE(status.removal_retry_pending);
    EXPECT_EQ(status.removal_retry_at, c.until);
  }
}

TEST_F(AaaaRemoval, NothingPendingOrNoAccount) {
  make_link();
  EXPECT_EQ(delete_pending_ipv6_hosts(*link, kNow).error().kind, dynvale_client::DynvaleErrorKind::NotLinked);
  seed({"a.example"});
  EXPECT_EQ(delete_pending_ipv6_hosts(*link, kNow), RemovalOutcome::NotPresent);
  EXPECT_TRUE(scripted->sent.empty());
  EXPECT_FALSE(ipv6().last_delete);
}

}  // namespace
}  // namespace korvane::dynvale_update
