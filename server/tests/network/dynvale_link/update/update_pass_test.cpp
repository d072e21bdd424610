#include "network/dynvale_link/update/update_pass.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "update_test_support.hpp"

namespace korvane::dynvale_update {
namespace {

using testing::reply;
using testing::RoutedTransport;

constexpr std::string_view kIpv4 = "{\"ip\":\"8.8.8.8\"}";

class UpdatePass : public testing::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    make_link(routed);
    services.link = std::shared_ptr<const dynvale_account::DynvaleLink>(&*link, [](const auto*) {});
    services.external = std::make_shared<external_address::ExternalAddressState>();
    services.local = std::make_shared<local_ipv6::LocalIpv6>(
        [] { return std::optional<std::vector<local_ipv6::Ipv6Candidate>>(); });
    services.listeners = [this] { return listeners; };
  }
  void route(std::string part, std::vector<std::optional<dynvale_client::ServiceReply>> replies) {
    routed->routes.emplace_back(std::move(part), std::move(replies));
  }
  void listen_ipv4_only() { listeners = ListenerIpv6Facts{{*bans::parse_ipv4_dotted_quad("0.0.0.0")}, std::nullopt}; }
  void listen_ipv6() {
    listeners = ListenerIpv6Facts{{*bans::parse_ipv6_address("2001:200::10")}, std::uint16_t{8888}};
  }
  // The outcome; an error fails the test.
  std::optional<UpdateCode> run(PassKind kind = PassKind::Periodic, std::int64_t now = kNow) {
    auto outcome = run_update_pass(services, now, kind);
    if (!outcome) {
      ADD_FAILURE() << outcome.error().text();
      return std::nullopt;
    }
    return *outcome;
  }
  dynvale_account::LinkRunStatus status() {
    return link->with_run_status([](const dynvale_account::LinkRunStatus& s) { return s; });
  }
  std::vector<std::string> host_words() {
    std::vector<std::string> words;
    for (const auto& host : state().hosts) words.push_back(host.result ? host.result->code : "-");
    return words;
  }

  std::shared_ptr<RoutedTransport> routed = std::make_shared<RoutedTransport>();
  LinkServices services;
  std::optional<ListenerIpv6Facts> listeners;
};

TEST_F(UpdatePass, ReplyLinesBecomeHostCodesHaltsAndBackOff) {
  struct Case {
    std::string name;
    std::size_t hosts;
    std::optional<dynvale_client::ServiceReply> answer;
    UpdateCode outcome;
    std::vector<std::string> words;
    std::optional<std::string> halted;
    bool success_recorded;
    std::optional<std::int64_t> retry_at;
  } cases[] = {
      {"one badauth line for three hosts", 3, reply(200, "badauth\n"), UpdateCode::BadAuth,
       {"badauth", "badauth", "badauth"}, "badauth", false, std::nullopt},
      {"fewer lines than hosts", 2, reply(200, "good 8.8.8.8\r\n"), UpdateCode::Unexpected, {"good", "unexpected"},
       std::nullopt, false, kNow + 1800},
      {"nochg and nohost", 2, reply(200, "nochg 8.8.8.8\n\n  nohost\n"), UpdateCode::NoHost, {"nochg", "nohost"},
       std::nullopt, true, std::nullopt},
      {"good and nochg, extra lines ignored", 2, reply(200, "good\nnochg\nabuse\n"), UpdateCode::Good,
       {"good", "nochg"}, std::nullopt, true, std::nullopt},
      {"abuse for all", 2, reply(200, "abuse"), UpdateCode::Abuse, {"abuse", "abuse"}, "abuse", false, std::nullopt},
      {"911 for all", 2, reply(200, "911"), UpdateCode::ServerError, {"911", "911"}, std::nullopt, false, kNow + 1800},
      {"429 with Retry-After", 2, reply(429, "", 120), UpdateCode::RateLimited, {"rate_limited", "rate_limited"},
       std::nullopt, false, kNow + 120},
      {"429 without Retry-After", 1, reply(429), UpdateCode::RateLimited, {"rate_limited"}, std::nullopt, false,
       kNow + 1800},
      {"401", 1, reply(401), UpdateCode::BadAuth, {"badauth"}, "badauth", false, std::nullopt},
      {"no reply", 1, std::nullopt, UpdateCode::Unreachable, {"unreachable"}, std::nullopt, false, std::nullopt},
      {"500", 1, reply(500, "good"), UpdateCode::Unexpected, {"unexpected"}, std::nullopt, false, kNow + 1800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> hosts = {"a.example", "b.example", "c.example"};
    hosts.resize(c.hosts);
    seed(hosts);
    link->with_run_status([](dynvale_account::LinkRunStatus& s) { s.update_retry_pending = false; });
    listen_ipv4_only();
    routed->routes.clear();
    route("/api/ip", {reply(200, std::string(kIpv4))});
    route("/nic/update", {c.answer});
    ASSERT_EQ(run(), std::optional(c.outcome));
    EXPECT_EQ(host_words(), c.words);
    const auto stored = state();
    EXPECT_EQ(stored.halted, c.halted);
    EXPECT_EQ(stored.last_success.has_value(), c.success_recorded);
    EXPECT_EQ(stored.last_result->code, dynvale_account::update_word(c.outcome));
    const auto run_status = status();
    EXPECT_EQ(run_status.update_retry_pending, c.retry_at.has_value());
    if (c.retry_at) {
      EXPECT_EQ(run_status.update_retry_at, *c.retry_at);
    }
  }
  EXPECT_EQ(state().hosts[0].halted, std::nullopt);
}

TEST_F(UpdatePass, TheUpdateNamesEveryHostWithBasicAuthorizationAndLogsEachHost) {
  seed({"a.example", "b.example"});
  listen_ipv4_only();
  route("/api/ip", {reply(200, std::string(kIpv4))});
  route("/nic/update", {reply(200, "good\nnochg\n")});
  ASSERT_EQ(run(), std::optional(UpdateCode::Good));
  ASSERT_EQ(routed->urls(), (std::vector<std::string>{
                                "https://api.example/api/ip",
                                "https://api.example/nic/update?hostname=a.example,b.example&myip=8.8.8.8"}));
  EXPECT_EQ(routed->sent[1].headers.back(), (std::pair<std::string, std::string>("Authorization", kAuthorization)));
  EXPECT_EQ(state().last_success, (dynvale_store::StoredSuccess{"8.8.8.8", kNow}));
  EXPECT_EQ(services.external->address(), (external_address::Ipv4{8, 8, 8, 8}));
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_EXTERNAL_ADDRESS_DETECTED address=8.8.8.8 source=dynvale-link\n"
            "KORVANE_DYNVALE_UPDATE host=a.example address=8.8.8.8 address6=none result=good\n"
            "KORVANE_DYNVALE_UPDATE host=b.example address=8.8.8.8 address6=none result=nochg\n");

  // Unchanged 100 s later: nothing is sent; a day later the success is refreshed.
  routed->sent.clear();
  EXPECT_EQ(run(PassKind::Periodic, kNow + 100), std::nullopt);
  EXPECT_EQ(routed->sent.size(), 1u);
  EXPECT_EQ(run(PassKind::Periodic, kNow + 86400), std::optional(UpdateCode::Good));
  EXPECT_EQ(routed->sent.size(), 3u);
}

// A periodic pass that comes while an operator's update waits for the service waits for it, and
// then finds the address just sent: the service is asked once. (Were the two to run side by side,
// the periodic one would be done while the first still waits, having sent its own.)
TEST_F(UpdatePass, APeriodicPassDuringAForcedOneWaitsForItAndSendsNothing) {
  seed({"a.example"});
  listen_ipv4_only();
  route("/api/ip", {reply(200, std::string(kIpv4))});
  route("/nic/update", {reply(200, "good\n")});
  std::optional<std::thread> periodic;
  std::promise<std::optional<UpdateCode>> periodic_outcome;
  auto periodic_done = periodic_outcome.get_future();
  bool ran_alongside = false;
  routed->before = [&](const dynvale_client::ServiceRequest& request) {
    if (periodic || request.url.find("/nic/update") == std::string::npos) return;
    periodic.emplace([&] {
      auto outcome = run_update_pass(services, kNow, PassKind::Periodic);
      periodic_outcome.set_value(outcome ? *outcome : std::nullopt);
    });
    ran_alongside = periodic_done.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
  };
  const auto forced = run(PassKind::Forced);
  // Joined before any check can end the test, so that the thread never outlives its frame.
  if (periodic) periodic->join();
  EXPECT_EQ(forced, std::optional(UpdateCode::Good));
  ASSERT_TRUE(periodic);
  EXPECT_FALSE(ran_alongside);
  EXPECT_EQ(periodic_done.get(), std::nullopt);
  const auto urls = routed->urls();
  EXPECT_EQ(std::ranges::count_if(urls, [](const std::string& url) { return url.contains("/nic/update"); }), 1);
  routed->before = nullptr;
}

TEST_F(UpdatePass, ResultsAreNotRecordedWhenTheAccountChangedDuringTheRequest) {
  struct Case {
    std::string name;
    std::function<void(dynvale_account::StoredLink&)> change;
  } cases[] = {
      {"other e-mail", [](auto& s) { s.account->email = "b@example.com"; }},
      {"account gone", [](auto& s) { s.account.reset(); }},
      {"other hosts", [](auto& s) { s.hosts.push_back({"z.example", std::nullopt, std::nullopt}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed({"a.example"});
    listen_ipv4_only();
    routed->routes.clear();
    route("/api/ip", {reply(200, std::string(kIpv4))});
    route("/nic/update", {reply(200, "badauth")});
    routed->before = [&](const dynvale_client::ServiceRequest& request) {
      if (request.url.find("/nic/update") == std::string::npos) return;
      const auto lock = link->lock_state();
      auto changed = dynvale_account::load_link_state(*link).value();
      c.change(changed);
      ASSERT_TRUE(dynvale_account::store_link_state(*link, changed));
    };
    ASSERT_EQ(run(), std::optional(UpdateCode::BadAuth));
    const auto after = state();
    EXPECT_EQ(after.halted, std::nullopt);
    EXPECT_EQ(after.last_result, std::nullopt);
    for (const auto& host : after.hosts) EXPECT_EQ(host.result, std::nullopt);
    routed->before = nullptr;
  }
}

TEST_F(UpdatePass, TheIpv6AddressIsSentOnceReachableAndWithdrawnWhenListeningStops) {
  seed({"a.example", "b.example"});
  listen_ipv6();
  route("https://v6.example/api/ip", {reply(200, "{\"ip\":\"2001:200::10\"}")});
  route("/api/port-check", {reply(200, "{\"ip\":\"2001:200::10\",\"port\":8888,\"result\":\"open\"}")});
  route("/api/ip", {reply(200, std::string(kIpv4))});
  route("/nic/update", {reply(200, "good\ngood\n")});
  route("/ipv6", {reply(200, "{\"removed\":true}")});
  ASSERT_EQ(run(), std::optional(UpdateCode::Good));
  EXPECT_EQ(routed->urls().back(),
            "https://api.example/nic/update?hostname=a.example,b.example&myip=8.8.8.8,2001:200::10");
  EXPECT_EQ(ipv6().last_sent_ipv6, "2001:200::10");
  EXPECT_EQ(status().ipv6_withheld, std::nullopt);
  ASSERT_TRUE(status().ipv6_reachability);
  EXPECT_EQ(status().ipv6_reachability->code, 0);

  // IPv6 listening stops: both hosts are queued, their AAAA records removed before the IPv4-only
  // update.
  listen_ipv4_only();
  routed->sent.clear();
  ASSERT_EQ(run(PassKind::Periodic, kNow + 60), std::nullopt);  // the IPv4 success still holds
  EXPECT_EQ(routed->urls(), (std::vector<std::string>{"https://api.example/api/ip",
                                                      "https://api.example/api/v1/hosts/a.example/ipv6",
                                                      "https://api.example/api/v1/hosts/b.example/ipv6"}));
  const auto after = ipv6();
  EXPECT_EQ(after.last_sent_ipv6, std::nullopt);
  EXPECT_EQ(after.last_sent_at, 0);
  EXPECT_TRUE(after.pending_hosts.empty());
  EXPECT_EQ(after.last_delete->code, "removed");
  EXPECT_EQ(status().ipv6_withheld, "not_listening");
}

TEST_F(UpdatePass, RegistrationSwitchedOffQueuesEveryHostAndSendsOnlyIpv4) {
  seed({"a.example"});
  listen_ipv6();
  dynvale_store::StoredIpv6 sent;
  sent.register_ipv6 = false;
  sent.last_sent_ipv6 = "2001:200::10";
  sent.last_sent_at = kNow - 10;
  seed_ipv6(sent);
  route("/api/ip", {reply(200, std::string(kIpv4))});
  route("/ipv6", {reply(404)});
  route("/nic/update", {reply(200, "nochg")});
  ASSERT_EQ(run(PassKind::Forced), std::optional(UpdateCode::NoChange));
  EXPECT_EQ(routed->urls(), (std::vector<std::string>{
                                "https://api.example/api/ip", "https://api.example/api/v1/hosts/a.example/ipv6",
                                "https://api.example/nic/update?hostname=a.example&myip=8.8.8.8"}));
  EXPECT_EQ(ipv6().pending_hosts, std::vector<std::string>{"a.example"});
  EXPECT_EQ(status().ipv6_withheld, "disabled");
}

TEST_F(UpdatePass, ACachedReachabilityIsUsedWhileFreshAndCheckedAgainAfter) {
  seed({"a.example"});
  listen_ipv6();
  const auto address = bans::parse_ipv6_address("2001:200::10")->bytes;
  struct Case {
    std::uint8_t code;
    std::int64_t age;
    bool checks;
  } cases[] = {{0, 86399, false}, {0, 86400, true}, {1, 1799, false}, {2, 1800, true}};
  for (const auto& c : cases) {
    link->with_run_status([&](dynvale_account::LinkRunStatus& s) {
      s.ipv6_reachability = dynvale_account::CachedReachability{c.code, address, kNow - c.age};
      s.update_retry_pending = false;
    });
    routed->routes.clear();
    routed->sent.clear();
    route("https://v6.example/api/ip", {reply(200, "{\"ip\":\"2001:200::10\"}")});
    route("/api/port-check", {reply(200, "{\"ip\":\"2001:200::10\",\"port\":8888,\"result\":\"closed\"}")});
    route("/api/ip", {reply(200, std::string(kIpv4))});
    route("/nic/update", {reply(200, "nochg")});
    (void)run(PassKind::Periodic, kNow);
    const auto urls = routed->urls();
    EXPECT_EQ(std::count(urls.begin(), urls.end(), "https://v6.example/api/port-check"), c.checks ? 1 : 0)
        << int(c.code) << " " << c.age;
  }
}

}  // namespace
}  // namespace korvane::dynvale_update
