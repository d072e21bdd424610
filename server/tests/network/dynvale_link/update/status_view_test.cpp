#include "network/dynvale_link/update/status_view.hpp"

#include <gtest/gtest.h>

#include "update_test_support.hpp"

namespace korvane::dynvale_update {
namespace {

class StatusView : public testing::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    make_link();
    services.link = std::shared_ptr<const dynvale_account::DynvaleLink>(&*link, [](const auto*) {});
    services.local = std::make_shared<local_ipv6::LocalIpv6>(
        [] { return std::optional<std::vector<local_ipv6::Ipv6Candidate>>(); });
    services.listeners = [this] { return listeners; };
  }
  DynvaleStatusView view() { return read_status_view(services).value(); }
  static local_ipv6::Ipv6Bytes v6(std::string_view text) { return bans::parse_ipv6_address(text)->bytes; }

  LinkServices services;
  std::optional<ListenerIpv6Facts> listeners;
};

TEST_F(StatusView, NothingStoredShowsTheDefaultsAndTheLiveFacts) {
  const auto empty = view();
  EXPECT_EQ(empty.service, "https://api.example");
  EXPECT_EQ(empty.account, std::nullopt);
  EXPECT_TRUE(empty.hosts.empty());
  EXPECT_EQ(empty.max_hosts, 20u);
  EXPECT_TRUE(empty.ipv6.register_ipv6);
  EXPECT_TRUE(empty.ipv6.pending_hosts.empty());
  EXPECT_FALSE(empty.ipv6.delete_pending);
  EXPECT_EQ(empty.ipv6.current_state, "unknown");
  EXPECT_EQ(empty.ipv6.observed_state, "not_yet");

  listeners = ListenerIpv6Facts{{*bans::parse_ipv4_dotted_quad("0.0.0.0")}, std::nullopt};
  EXPECT_EQ(view().ipv6.current_state, "not_listening");
  services.local->observation().exchange(local_ipv6::Ipv6ProbeResult::no_route());
  EXPECT_EQ(view().ipv6.observed_state, "unreachable");
}

TEST_F(StatusView, StoredStateWithTimesAsTexts) {
  seed({"a.example", "b.example"});
  {
    const auto lock = link->lock_state();
    auto state = dynvale_account::load_link_state(*link).value();
    state.primary = "b.example";
    state.hosts[0].result = dynvale_store::StoredResult{"nohost", 1700000000};
    state.hosts[0].halted = "nohost";
    state.last_success = dynvale_store::StoredSuccess{"8.8.8.8", 1700000000};
    state.last_result = dynvale_store::StoredResult{"nohost", 1700000000};
    state.registration = dynvale_store::StoredRegistration{"reg-1", "sealed-token", "sealed-key", "r@example.com",
                                                           1700000000, 10};
    ASSERT_TRUE(dynvale_account::store_link_state(*link, state));
  }
  dynvale_store::StoredIpv6 ipv6;
  ipv6.last_sent_ipv6 = "2001:200::10";
  ipv6.last_sent_at = 1700000000;
  ipv6.last_delete = dynvale_store::StoredIpv6Result{"removed", 1700000000};
  seed_ipv6(ipv6);

  const auto shown = view();
  EXPECT_EQ(shown.account, "a@example.com");
  EXPECT_EQ(shown.fqdn, "b.example");
  EXPECT_EQ(shown.primary, "b.example");
  ASSERT_EQ(shown.hosts.size(), 2u);
  EXPECT_EQ(shown.hosts[0], (StatusHost{"a.example", false, TimedWord{"nohost", "2023-11-14T22:13:20Z"}, "nohost"}));
  EXPECT_EQ(shown.hosts[1], (StatusHost{"b.example", true, std::nullopt, std::nullopt}));
  EXPECT_EQ(shown.last_success, (StatusSuccess{"8.8.8.8", "2023-11-14T22:13:20Z"}));
  EXPECT_EQ(shown.registration, (StatusRegistration{"r@example.com", "2023-11-14T22:13:20Z"}));
  EXPECT_EQ(shown.ipv6.last_sent, "2001:200::10");
  EXPECT_EQ(shown.ipv6.last_sent_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(shown.ipv6.last_delete, (TimedWord{"removed", "2023-11-14T22:13:20Z"}));

  ipv6.last_sent_at = 0;
  seed_ipv6(ipv6);
  EXPECT_EQ(view().ipv6.last_sent_at, std::nullopt);
}

TEST_F(StatusView, ReachabilityAndMismatchOnlyForTheSelectedAddress) {
  listeners = ListenerIpv6Facts{{*bans::parse_ipv6_address("2001:200::10")}, std::uint16_t{8888}};
  struct Case {
    std::string cached_for;
    std::optional<std::string> reachability;
  } cases[] = {{"2001:200::10", "reachable"}, {"2001:200::99", std::nullopt}};
  for (const auto& c : cases) {
    link->with_run_status([&](dynvale_account::LinkRunStatus& status) {
      status.ipv6_reachability = dynvale_account::CachedReachability{0, v6(c.cached_for), kNow};
      status.ipv6_withheld = "unchecked";
    });
    const auto shown = view();
    EXPECT_EQ(shown.ipv6.current_state, "available");
    EXPECT_EQ(shown.ipv6.current, "2001:200::10");
    EXPECT_EQ(shown.ipv6.reachability, c.reachability) << c.cached_for;
    EXPECT_EQ(shown.ipv6.withheld, "unchecked");
  }
  services.local->observation().exchange(local_ipv6::Ipv6ProbeResult::seen(v6("2001:200::10")));
  EXPECT_FALSE(view().ipv6.mismatch);
  services.local->observation().exchange(local_ipv6::Ipv6ProbeResult::seen(v6("2001:200::77")));
  const auto mismatched = view();
  EXPECT_TRUE(mismatched.ipv6.mismatch);
  EXPECT_EQ(mismatched.ipv6.observed, "2001:200::77");
  EXPECT_EQ(mismatched.ipv6.observed_state, "observed");
}

TEST_F(StatusView, PendingRemovalsInBothStoredForms) {
  seed({"a.example", "b.example"});
  dynvale_store::StoredIpv6 older;
  older.delete_pending = true;
  seed_ipv6(older);
  auto shown = view();
  EXPECT_TRUE(shown.ipv6.delete_pending);
  EXPECT_EQ(shown.ipv6.pending_hosts, (std::vector<std::string>{"a.example", "b.example"}));

  dynvale_store::StoredIpv6 listed;
  listed.pending_hosts = {"b.example"};
  seed_ipv6(listed);
  shown = view();
  EXPECT_TRUE(shown.ipv6.delete_pending);
  EXPECT_EQ(shown.ipv6.pending_hosts, std::vector<std::string>{"b.example"});
}

}  // namespace
}  // namespace korvane::dynvale_update
