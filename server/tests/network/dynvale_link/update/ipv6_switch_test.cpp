#include "network/dynvale_link/update/ipv6_switch.hpp"

#include <gtest/gtest.h>

#include "network/dynvale_link/update/update_pass.hpp"
#include "update_test_support.hpp"

namespace korvane::dynvale_update {
namespace {

using dynvale_client::DynvaleErrorKind;
using testing::reply;
using testing::RoutedTransport;

constexpr std::string_view kRemoved = R"({"removed":true})";

class Ipv6Switch : public testing::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    make_link(routed);
  }
  void removals(std::vector<std::optional<dynvale_client::ServiceReply>> replies) {
    routed->routes = {{"/ipv6", std::move(replies)}};
  }
  dynvale_store::StoredIpv6 sent_state(std::vector<std::string> pending = {}, bool sent = true) {
    dynvale_store::StoredIpv6 state;
    if (sent) state.last_sent_ipv6 = "2001:db8::1";
    state.last_sent_at = 1000;
    state.pending_hosts = std::move(pending);
    return state;
  }
  std::vector<std::string> deleted() {
    std::vector<std::string> urls;
    for (const auto& url : routed->urls()) {
      if (url.ends_with("/ipv6")) urls.push_back(url.substr(url.find("/hosts/") + 7));
    }
    return urls;
  }
  std::shared_ptr<RoutedTransport> routed = std::make_shared<RoutedTransport>();
};

TEST_F(Ipv6Switch, SwitchingOnAndOffQueuesAndRemovesAsTheStateSays) {
  struct Case {
    std::string name;
    bool on;
    dynvale_store::StoredIpv6 before;
    bool account;
    std::vector<std::optional<dynvale_client::ServiceReply>> answers;
    std::vector<std::string> pending_after;
    std::vector<std::string> deleted;
    std::optional<RemovalOutcome> outcome;
    bool last_sent_kept;
  } cases[] = {
      {"on unqueues selected hosts only", true, sent_state({"a.example", "z.example", "b.example"}), true, {},
       {"z.example"}, {}, std::nullopt, true},
      {"off before anything was sent", false, sent_state({}, false), true, {}, {}, {}, std::nullopt, false},
      {"off with earlier hosts pending", false, sent_state({"z.example"}, false), true, {reply(200, std::string(kRemoved))},
       {}, {"z.example/ipv6"}, RemovalOutcome::Removed, false},
      {"off after a send queues every host", false, sent_state(), true, {reply(429)}, {"a.example", "b.example"},
       {"a.example/ipv6"}, RemovalOutcome::RateLimited, false},
      {"off without an account sends nothing", false, sent_state(), false, {}, {"a.example", "b.example"}, {},
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(seed({"a.example", "b.example"}));
    if (!c.account) {
      auto unlinked = state();
      unlinked.account.reset();
      ASSERT_TRUE(dynvale_account::store_link_state(*link, unlinked));
    }
    ASSERT_NO_FATAL_FAILURE(seed_ipv6(c.before));
    removals(c.answers);
    routed->sent.clear();
    const auto switched = set_ipv6_registration(*link, c.on, kNow);
    ASSERT_TRUE(switched) << switched.error().text();
    EXPECT_EQ(*switched, c.outcome);
    const auto after = ipv6();
    EXPECT_EQ(after.register_ipv6, c.on);
    EXPECT_EQ(after.pending_hosts, c.pending_after);
    EXPECT_EQ(after.last_sent_ipv6.has_value(), c.last_sent_kept);
    EXPECT_EQ(after.last_sent_at, c.last_sent_kept || !c.before.last_sent_ipv6 ? 1000 : 0);
    EXPECT_EQ(deleted(), c.deleted);
  }
}

TEST_F(Ipv6Switch, SwitchingOffReportsARemovalRunThatFailsButKeepsTheSwitch) {
  ASSERT_NO_FATAL_FAILURE(seed({"a.example"}));
  auto broken = state();
  broken.account->password = "not sealed";
  ASSERT_TRUE(dynvale_account::store_link_state(*link, broken));
  ASSERT_NO_FATAL_FAILURE(seed_ipv6(sent_state()));
  const auto switched = set_ipv6_registration(*link, false, kNow);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind, DynvaleErrorKind::Storage);
  EXPECT_FALSE(ipv6().register_ipv6);
}

TEST_F(Ipv6Switch, WithdrawalQueuesEverySelectedHostAndNeedsAPrimary) {
  ASSERT_NO_FATAL_FAILURE(seed({"a.example", "b.example"}));
  ASSERT_NO_FATAL_FAILURE(seed_ipv6(sent_state({}, false)));
  link->with_run_status([](dynvale_account::LinkRunStatus& status) { status.update_retry_pending = true; });
  removals({reply(200, R"({"removed":false})")});
  EXPECT_EQ(withdraw_ipv6_records(*link, kNow).value(), RemovalOutcome::NotPresent);
  EXPECT_EQ(deleted(), (std::vector<std::string>{"a.example/ipv6", "b.example/ipv6"}));
  EXPECT_TRUE(ipv6().pending_hosts.empty());
  EXPECT_FALSE(ipv6().register_ipv6);
  EXPECT_FALSE(link->with_run_status([](const dynvale_account::LinkRunStatus& s) { return s.update_retry_pending; }));

  ASSERT_NO_FATAL_FAILURE(seed({}));
  routed->sent.clear();
  EXPECT_EQ(withdraw_ipv6_records(*link, kNow).error().kind, DynvaleErrorKind::NotLinked);
  EXPECT_TRUE(routed->sent.empty());
}

TEST_F(Ipv6Switch, ReleaseWithdrawsFirstAndKeepsOnlyTheDeviceIdentity) {
  struct Case {
    std::string name;
    dynvale_store::StoredIpv6 before;
    bool account;
    bool sealed_password_opens;
    std::vector<std::optional<dynvale_client::ServiceReply>> answers;
    std::vector<std::string> deleted;
    bool may_remain;
  } cases[] = {
      {"nothing ever sent", sent_state({}, false), true, true, {}, {}, false},
      {"both removed", sent_state(), true, true, {reply(200, std::string(kRemoved))},
       {"a.example/ipv6", "b.example/ipv6"}, false},
      {"rate limited on the first", sent_state(), true, true, {reply(429)}, {"a.example/ipv6"}, true},
      {"password does not open", sent_state(), true, false, {}, {}, true},
      {"no account, hosts pending", sent_state({"z.example"}, false), false, true, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(seed({"a.example", "b.example"}));
    auto seeded = state();
    seeded.device_seed = "seed-1";
    if (!c.account) seeded.account.reset();
    if (!c.sealed_password_opens) seeded.account->password = "not sealed";
    ASSERT_TRUE(dynvale_account::store_link_state(*link, seeded));
    auto before = c.before;
    before.register_ipv6 = false;
    before.last_delete = dynvale_store::StoredIpv6Result{"removed", 5};
    ASSERT_NO_FATAL_FAILURE(seed_ipv6(before));
    link->with_run_status([](dynvale_account::LinkRunStatus& status) {
      status.ipv6_reachability = dynvale_account::CachedReachability{};
    });
    removals(c.answers);
    routed->sent.clear();

    const auto released = release_account(*link, kNow);
    ASSERT_TRUE(released) << released.error().text();
    EXPECT_EQ(*released, c.may_remain);
    EXPECT_EQ(deleted(), c.deleted);
    dynvale_store::StoredLink expected;
    expected.device_seed = "seed-1";
    EXPECT_EQ(state(), expected);
    dynvale_store::StoredIpv6 reset;
    reset.register_ipv6 = false;
    EXPECT_EQ(ipv6(), reset);
    const auto status = link->with_run_status([](const dynvale_account::LinkRunStatus& s) { return s; });
    EXPECT_FALSE(status.releasing);
    EXPECT_FALSE(status.ipv6_reachability);
  }
}

TEST_F(Ipv6Switch, AFailedFirstLoadLeavesEverythingAndClearsTheReleaseFlag) {
  put("dynvale", "not json");
  EXPECT_EQ(release_account(*link, kNow).error().kind, DynvaleErrorKind::Storage);
  EXPECT_EQ(row("dynvale")->json, "not json");
  EXPECT_FALSE(link->releasing());
}

// A pass whose update request is answered while a release runs records nothing for the account
// being released; one that starts during a release does nothing at all.
TEST_F(Ipv6Switch, AReleaseOrdersTheUpdatePassThatRunsBesideIt) {
  struct Case {
    std::string name;
    bool releasing_at_start;
    bool release_inside_request;  // else only the flag is up while the request runs
    std::size_t requests;
  } cases[] = {
      {"pass starts while a release runs", true, false, 0},
      {"release running while the update is answered", false, false, 2},
      {"release done while the update is answered", false, true, 2},
  };
  LinkServices services;
  services.link = std::shared_ptr<const dynvale_account::DynvaleLink>(&*link, [](const auto*) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(seed({"a.example", "b.example"}));
    routed->routes = {{"/api/ip", {reply(200, R"({"ip":"8.8.8.8"})")}}, {"/nic/update", {reply(200, "good\ngood\n")}}};
    routed->sent.clear();
    link->with_run_status([&](dynvale_account::LinkRunStatus& status) { status.releasing = c.releasing_at_start; });
    routed->before = [&](const dynvale_client::ServiceRequest& request) {
      if (request.url.find("/nic/update") == std::string::npos) return;
      if (c.release_inside_request) {
        ASSERT_TRUE(release_account(*link, kNow));
      } else {
        link->with_run_status([](dynvale_account::LinkRunStatus& status) { status.releasing = true; });
      }
    };
    const auto pass = run_update_pass(services, kNow, PassKind::Forced);
    ASSERT_TRUE(pass) << pass.error().text();
    EXPECT_EQ(routed->sent.size(), c.requests);
    const auto after = state();
    EXPECT_FALSE(after.last_result);
    EXPECT_FALSE(after.last_success);
    for (const auto& host : after.hosts) EXPECT_FALSE(host.result) << host.fqdn;
    routed->before = nullptr;
    link->with_run_status([](dynvale_account::LinkRunStatus& status) { status.releasing = false; });
  }
}

}  // namespace
}  // namespace korvane::dynvale_update
