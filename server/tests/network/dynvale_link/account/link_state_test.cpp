// The link's stored state as its operations see it: the account replacement, the halt reason
// published at every store, the update-due test, the unreadable documents, the IPv6 state with
// the older pending-removal layout, and the primary host for the import.

#include "network/dynvale_link/account/link_state.hpp"

#include <arpa/inet.h>

#include "account_test_support.hpp"
#include "network/dynvale_link/account/account_dynvale.hpp"

namespace korvane::dynvale_account {
namespace {

using dynvale_store::StoredAccount;
using dynvale_store::StoredHost;
using dynvale_store::StoredResult;
using dynvale_store::StoredSuccess;

class LinkStateTest : public testing::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    make_link();
  }
};

StoredLink linked_with_hosts() {
  StoredLink state;
  state.account = StoredAccount{"Admin@Example.com", "sealed-old"};
  state.hosts = {StoredHost{"a.example", StoredResult{"good", 1}, std::nullopt}, StoredHost{"b.example", std::nullopt, "nohost"}};
  state.primary = "b.example";
  state.last_success = StoredSuccess{"192.0.2.1", 1};
  state.last_result = StoredResult{"nohost", 1};
  state.halted = "badauth";
  state.device_seed = "seed";
  state.registration_outcome = "lost";
  return state;
}

TEST_F(LinkStateTest, AccountReplacementKeepsHostsOnlyForTheSameAddress) {
  struct Case {
    const char* name;
    std::optional<StoredAccount> before;
    std::string email;
    bool hosts_kept;
  };
  const Case cases[] = {
      {"same address in other letter case", StoredAccount{"Admin@Example.com", "x"}, "admin@example.COM", true},
      {"same address", StoredAccount{"Admin@Example.com", "x"}, "Admin@Example.com", true},
      {"another address", StoredAccount{"Admin@Example.com", "x"}, "other@example.com", false},
      {"no account before", std::nullopt, "Admin@Example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredLink state = linked_with_hosts();
    state.account = c.before;
    set_link_account(state, c.email, "sealed-new");
    EXPECT_EQ(state.account, (StoredAccount{c.email, "sealed-new"}));
    EXPECT_FALSE(state.halted);
    EXPECT_EQ(state.hosts.size(), c.hosts_kept ? 2u : 0u);
    EXPECT_EQ(state.primary.has_value(), c.hosts_kept);
    EXPECT_EQ(state.last_success.has_value(), c.hosts_kept);
    EXPECT_EQ(state.last_result.has_value(), c.hosts_kept);
    EXPECT_EQ(state.device_seed, "seed");
    EXPECT_EQ(state.registration_outcome, "lost");
    if (c.hosts_kept) {
      EXPECT_EQ(state.hosts[1].halted, "nohost");
    }
  }
}

TEST_F(LinkStateTest, HaltReasonAndItsPublication) {
  struct Case {
    const char* name;
    std::optional<std::string> link_halted;
    std::vector<std::optional<std::string>> host_halts;
    std::optional<UpdateCode> reason;
  };
  const Case cases[] = {
      {"second host halted", std::nullopt, {std::nullopt, "nohost"}, UpdateCode::NoHost},
      {"link halted first", "badauth", {std::nullopt, "nohost"}, UpdateCode::BadAuth},
      {"capitals are no word", "BADAUTH", {}, std::nullopt},
      {"a word outside the list", "paused", {}, std::nullopt},
      {"nothing halted", std::nullopt, {std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredLink state;
    state.halted = c.link_halted;
    for (std::size_t i = 0; i < c.host_halts.size(); ++i) {
      state.hosts.push_back(StoredHost{"h" + std::to_string(i) + ".example", std::nullopt, c.host_halts[i]});
    }
    EXPECT_EQ(halt_reason(state), c.reason);
    ASSERT_TRUE(store_link_state(*link, state));
    EXPECT_EQ(link->halt_reason(), c.reason);
  }
  EXPECT_EQ(row("dynvale")->revision, 5);
}

TEST_F(LinkStateTest, UpdateDue) {
  in6_addr address{};
  ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::1", &address), 1);
  std::array<std::uint8_t, 16> v6{};
  std::copy(std::begin(address.s6_addr), std::end(address.s6_addr), v6.begin());
  const StoredSuccess success{"192.0.2.1", 1000};
  struct Case {
    const char* name;
    std::optional<StoredSuccess> last;
    std::string ipv4;
    std::optional<std::array<std::uint8_t, 16>> ipv6;
    std::optional<std::string> last_sent;
    std::int64_t now;
    bool due;
  };
  const Case cases[] = {
      {"fresh success", success, "192.0.2.1", std::nullopt, std::nullopt, 1000 + 86399, false},
      {"a day old", success, "192.0.2.1", std::nullopt, std::nullopt, 1000 + 86400, true},
      {"no success", std::nullopt, "192.0.2.1", std::nullopt, std::nullopt, 1000, true},
      {"another IPv4", success, "192.0.2.2", std::nullopt, std::nullopt, 1000, true},
      {"IPv6 never sent", success, "192.0.2.1", v6, std::nullopt, 1000, true},
      {"IPv6 sent", success, "192.0.2.1", v6, "2001:DB8:0:0::1", 1000, false},
      {"another IPv6 sent", success, "192.0.2.1", v6, "2001:db8::2", 1000, true},
      {"unreadable IPv6 sent", success, "192.0.2.1", v6, "not an address", 1000, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_due(c.last, c.ipv4, c.ipv6, c.last_sent, c.now), c.due) << c.name;
  }
}

TEST_F(LinkStateTest, UnreadableMainStateIsReportedAndKept) {
  put("dynvale", R"({"halted":"badauth","halted":"abuse"})");
  const auto loaded = load_link_state(*link);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, DynvaleErrorKind::Storage);
  EXPECT_TRUE(diagnostics.str().starts_with("KORVANE_DYNVALE_LINK_UNREADABLE error=duplicate field `halted` at line 1"))
      << diagnostics.str();
  EXPECT_EQ(row("dynvale")->json, R"({"halted":"badauth","halted":"abuse"})");
  EXPECT_FALSE(linked_primary_host(*link));
  // The admin routes' handle reports the failure instead of a snapshot.
  AccountDynvale handle(std::shared_ptr<const DynvaleLink>(&*link, [](const DynvaleLink*) {}));
  const auto snapshot = handle.host_snapshot();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().diagnostic, "Storage");
}

TEST_F(LinkStateTest, Ipv6StateDefaultsOlderLayoutAndUnreadableText) {
  EXPECT_EQ(load_ipv6_state(*link).value(), StoredIpv6{});
  StoredLink main;
  main.hosts = {StoredHost{"a.example", std::nullopt, std::nullopt}, StoredHost{"b.example", std::nullopt, std::nullopt}};
  ASSERT_TRUE(store_link_state(*link, main));
  put("dynvale_ipv6", R"({"deletePending":true})");
  EXPECT_EQ(load_ipv6_state(*link).value().pending_hosts, (std::vector<std::string>{"a.example", "b.example"}));

  for (const std::string text : {"not json", R"({"registerIpv6":"yes"})"}) {
    SCOPED_TRACE(text);
    diagnostics.str("");
    put("dynvale_ipv6", text);
    EXPECT_EQ(load_ipv6_state(*link).value(), StoredIpv6{});
    const std::string lines = diagnostics.str();
    EXPECT_TRUE(lines.starts_with("KORVANE_DYNVALE_IPV6_UNREADABLE error=")) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  }
  // Recorded only for the account still stored.
  main.account = StoredAccount{"a@example.com", "sealed"};
  ASSERT_TRUE(store_link_state(*link, main));
  ASSERT_TRUE(record_ipv6_sent(*link, "b@example.com", "2001:db8::1", 77));
  EXPECT_EQ(load_ipv6_state(*link).value().last_sent_ipv6, std::nullopt);
  link->with_run_status([](LinkRunStatus& status) { status.releasing = true; });
  ASSERT_TRUE(record_ipv6_sent(*link, "a@example.com", "2001:db8::1", 77));
  EXPECT_EQ(load_ipv6_state(*link).value().last_sent_ipv6, std::nullopt);
  link->with_run_status([](LinkRunStatus& status) { status.releasing = false; });
  ASSERT_TRUE(record_ipv6_sent(*link, "a@example.com", "2001:db8::1", 77));
  const auto after = load_ipv6_state(*link).value();
  EXPECT_EQ(after.last_sent_ipv6, "2001:db8::1");
  EXPECT_EQ(after.last_sent_at, 77);
  EXPECT_TRUE(after.register_ipv6);
}

TEST_F(LinkStateTest, PrimaryHostForTheImportNeedsAnAccount) {
  StoredLink state;
  state.hosts = {StoredHost{"a.example", std::nullopt, std::nullopt}};
  state.primary = "a.example";
  ASSERT_TRUE(store_link_state(*link, state));
  EXPECT_EQ(linked_primary_host(*link).value(), std::nullopt);
  state.account = StoredAccount{"a@example.com", "sealed"};
  ASSERT_TRUE(store_link_state(*link, state));
  EXPECT_EQ(linked_primary_host(*link).value(), "a.example");
}

}  // namespace
}  // namespace korvane::dynvale_account
