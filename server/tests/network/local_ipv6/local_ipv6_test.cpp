// The choice of the announced IPv6 address: listener addresses first, the wildcard's ranking of
// the host's candidates, the kept answer and its change line; and the probe-result tracking.

#include <sstream>

#include <gtest/gtest.h>

#include "network/local_ipv6/ipv6_observation.hpp"
#include "network/local_ipv6/local_ipv6.hpp"

namespace korvane::local_ipv6 {
namespace {

Ipv6Bytes v6(std::string_view text) { return bans::parse_ipv6_address(text)->bytes; }
bans::IpAddress ip(std::string_view text) { return *bans::parse_ip_address(text); }

Ipv6Candidate good(std::string_view address) {
  Ipv6Candidate candidate;
  candidate.address = v6(address);
  candidate.kind = AddressKind::Permanent;
  candidate.usable = true;
  candidate.link_up = true;
  return candidate;
}

Ipv6CandidateSource source_of(std::vector<Ipv6Candidate> candidates) {
  return [candidates] { return std::optional(candidates); };
}

TEST(AnnounceableIpv6, GlobalRangeWithoutTheSpecialPrefixes) {
  const std::pair<const char*, bool> cases[] = {
      {"2400:1::5", true},  {"3ffe::1", true},      {"2001:1::1", true},  {"2001::1", false},
      {"2001:db8::1", false}, {"2002::1", false},   {"3fff::1", false},   {"3fff:1000::1", true},
      {"fe80::1", false},   {"::1", false},         {"4000::1", false},   {"1fff::1", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_announceable_ipv6(v6(text)), expected) << text;
}

TEST(ChooseLocalIpv6, ListenerAddressesDecideBeforeTheHostIsRead) {
  bool read = false;
  const Ipv6CandidateSource watched = [&] {
    read = true;
    return std::optional(std::vector<Ipv6Candidate>{good("2400:9::9")});
  };
  const std::vector<bans::IpAddress> v4_only{ip("0.0.0.0")};
  EXPECT_EQ(choose_local_ipv6(v4_only, watched), LocalIpv6State::of(Unavailable::NotListening));
  const std::vector<bans::IpAddress> documentation{ip("2001:db8::1")};
  EXPECT_EQ(choose_local_ipv6(documentation, watched), LocalIpv6State::of(Unavailable::None));
  const std::vector<bans::IpAddress> specific_and_wildcard{ip("::"), ip("2400:1::5")};
  EXPECT_EQ(choose_local_ipv6(specific_and_wildcard, watched), LocalIpv6State::of(v6("2400:1::5")));
  EXPECT_FALSE(read);
  const std::vector<bans::IpAddress> wildcard{ip("::")};
  EXPECT_EQ(choose_local_ipv6(wildcard, watched), LocalIpv6State::of(v6("2400:9::9")));
  EXPECT_TRUE(read);
  EXPECT_EQ(choose_local_ipv6(wildcard, [] { return std::optional<std::vector<Ipv6Candidate>>(); }),
            LocalIpv6State::of(Unavailable::Unsupported));
}

TEST(ChooseLocalIpv6, WildcardNeverPicksAnUnfitCandidate) {
  std::vector<Ipv6Candidate> unfit;
  for (const char* address : {"2002::1", "2001::1", "3fff::1", "fe80::1"}) unfit.push_back(good(address));
  auto temporary = good("2400::1");
  temporary.kind = AddressKind::Temporary;
  auto unusable = good("2400::2");
  unusable.usable = false;
  auto tunnel = good("2400::3");
  tunnel.virtual_link = true;
  auto down = good("2400::4");
  down.link_up = false;
  unfit.insert(unfit.end(), {temporary, unusable, tunnel, down});
  for (auto& candidate : unfit) candidate.has_default_route = true, candidate.metric = 1;
  const std::vector<bans::IpAddress> wildcard{ip("::")};
  EXPECT_EQ(choose_local_ipv6(wildcard, source_of(unfit)), LocalIpv6State::of(Unavailable::None));
}

TEST(ChooseLocalIpv6, WildcardRanking) {
  const auto with_route = [](std::string_view address, std::uint32_t metric) {
    auto candidate = good(address);
    candidate.has_default_route = true;
    candidate.metric = metric;
    return candidate;
  };
  auto dynamic_low = with_route("2400::1", 100);
  dynamic_low.kind = AddressKind::Dynamic;
  struct Case {
    const char* name;
    std::vector<Ipv6Candidate> candidates;
    const char* expected;
  };
  const Case cases[] = {
      {"default route beats a lower address", {good("2400::1"), with_route("2400::9", 500)}, "2400::9"},
      {"lower metric", {with_route("2400::1", 200), with_route("2400::9", 100)}, "2400::9"},
      {"permanent before dynamic", {dynamic_low, with_route("2400::9", 100)}, "2400::9"},
      {"lower address last", {with_route("2400:0:0:2::", 100), with_route("2400:0:0:1::ffff", 100)}, "2400:0:0:1::ffff"},
      {"first of a full tie", {with_route("2400::7", 1), with_route("2400::7", 1)}, "2400::7"},
  };
  const std::vector<bans::IpAddress> wildcard{ip("0.0.0.0"), ip("::")};
  for (const auto& c : cases) {
    EXPECT_EQ(choose_local_ipv6(wildcard, source_of(c.candidates)), LocalIpv6State::of(v6(c.expected))) << c.name;
  }
}

TEST(SelectLocalIpv6, LogsOnlyAChangeOfAKeptAnswer) {
  std::vector<Ipv6Candidate> host{good("2400::1")};
  LocalIpv6 local([&host] { return std::optional(host); });
  std::ostringstream diagnostics;
  const std::vector<bans::IpAddress> wildcard{ip("::")};
  select_local_ipv6(local, wildcard, diagnostics);
  select_local_ipv6(local, wildcard, diagnostics);
  EXPECT_EQ(diagnostics.str(), "");
  host = {good("2400::2")};
  select_local_ipv6(local, wildcard, diagnostics);
  host.clear();
  select_local_ipv6(local, wildcard, diagnostics);
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_LOCAL_IPV6_CHANGED address6=2400::2 state=available\n"
            "KORVANE_LOCAL_IPV6_CHANGED address6=none state=none\n");
  EXPECT_EQ(local.current(), LocalIpv6State::of(Unavailable::None));
}

TEST(Ipv6Observation, WritesOnlyChangesThatNeedTheOperator) {
  const LocalIpv6State selected = LocalIpv6State::of(v6("2400::c"));
  struct Step {
    Ipv6ProbeResult result;
    LocalIpv6State local;
    const char* line;
  };
  const Step steps[] = {
      {Ipv6ProbeResult::no_route(), selected, "KORVANE_LOCAL_IPV6_NO_ROUTE service=ipv6.example\n"},
      {Ipv6ProbeResult::no_route(), selected, ""},
      {Ipv6ProbeResult::seen(v6("2400::a")), selected,
       "KORVANE_LOCAL_IPV6_MISMATCH address6=2400::c observed6=2400::a\n"},
      {Ipv6ProbeResult::seen(v6("2400::b")), selected,
       "KORVANE_LOCAL_IPV6_MISMATCH address6=2400::c observed6=2400::b\n"},
      {Ipv6ProbeResult::seen(v6("2400::c")), selected, ""},
      {Ipv6ProbeResult::no_route(), LocalIpv6State::of(Unavailable::NotListening),
       "KORVANE_LOCAL_IPV6_NO_ROUTE service=ipv6.example\n"},
      {Ipv6ProbeResult::seen(v6("2400::a")), LocalIpv6State::of(Unavailable::None), ""},
      {Ipv6ProbeResult::seen(v6("2400::b")), LocalIpv6State::of(Unavailable::Unsupported), ""},
  };
  StoredIpv6Probe stored;
  int index = 0;
  for (const auto& step : steps) {
    std::ostringstream diagnostics;
    record_ipv6_observation(stored, step.result, step.local, "ipv6.example", diagnostics);
    EXPECT_EQ(diagnostics.str(), step.line) << "step " << index++;
  }
}

}  // namespace
}  // namespace korvane::local_ipv6
