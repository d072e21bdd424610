#include "network/dynvale_link/update/external_ipv6_check.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "../account/account_test_support.hpp"

namespace korvane::dynvale_update {
namespace {

using dynvale_account::testing::reply;
using dynvale_account::testing::ScriptedTransport;
using local_ipv6::ProbeKind;

bans::IpAddress v6(std::string_view text) { return *bans::parse_ipv6_address(text); }

struct ExternalIpv6Check : ::testing::Test {
  local_ipv6::LocalIpv6 local{[] { return std::optional<std::vector<local_ipv6::Ipv6Candidate>>(); }};
  ScriptedTransport transport;
  std::ostringstream diagnostics;
  std::vector<bans::IpAddress> listening{v6("2001:200::10")};

  void check() { check_external_ipv6(local, listening, transport, "https://[::1]:8443/", diagnostics); }
};

TEST_F(ExternalIpv6Check, AnswersBecomeObservationsOrUnresolvedLines) {
  struct Case {
    std::optional<dynvale_client::ServiceReply> answer;
    ProbeKind kind;  // the observation after the answer, starting from 2001:200::99 observed
    std::string line;
  } cases[] = {
      {reply(200, "{\"ip\":\"2001:200::10\"}"), ProbeKind::Observed, ""},
      {reply(200, "{\"ip\":\"2001:200::77\"}"), ProbeKind::Observed,
       "KORVANE_LOCAL_IPV6_MISMATCH address6=2001:200::10 observed6=2001:200::77\n"},
      {reply(503), ProbeKind::Observed, "KORVANE_EXTERNAL_IPV6_UNRESOLVED reason=Status(503)\n"},
      {reply(200, "{\"ip\":\"2001:db8::1\"}"), ProbeKind::Observed, "KORVANE_EXTERNAL_IPV6_UNRESOLVED reason=Unusable\n"},
      {reply(200, "{\"ip\":\"fe80::1\"}"), ProbeKind::Observed, "KORVANE_EXTERNAL_IPV6_UNRESOLVED reason=Unusable\n"},
      {reply(200, "{\"ip\":\"2001:0::1\"}"), ProbeKind::Observed, "KORVANE_EXTERNAL_IPV6_UNRESOLVED reason=Unusable\n"},
      {reply(200, "{\"ip\":\"8.8.8.8\"}"), ProbeKind::Observed, "KORVANE_EXTERNAL_IPV6_UNRESOLVED reason=Unusable\n"},
      {reply(200, "2001:200::10"), ProbeKind::Observed, "KORVANE_EXTERNAL_IPV6_UNRESOLVED reason=Unusable\n"},
      {std::nullopt, ProbeKind::NoRoute, "KORVANE_LOCAL_IPV6_NO_ROUTE service=::1\n"},
  };
  const auto before = local_ipv6::Ipv6ProbeResult::seen(v6("2001:200::99").bytes);
  for (const auto& c : cases) {
    local.observation().exchange(before);
    transport.replies = {c.answer};
    diagnostics.str("");
    check();
    EXPECT_EQ(local.observation().current().kind, c.kind);
    EXPECT_EQ(diagnostics.str(), c.line);
  }
  ASSERT_FALSE(transport.sent.empty());
  EXPECT_EQ(transport.sent.back().url, "https://[::1]:8443/api/ip");
  EXPECT_EQ(transport.sent.back().family, dynvale_client::AddressFamily::ipv6_only);
}

TEST_F(ExternalIpv6Check, NothingIsAskedWithoutAnIpv6Listener) {
  listening = {*bans::parse_ipv4_dotted_quad("0.0.0.0")};
  check();
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_EQ(local.observation().current().kind, ProbeKind::NoResult);
}

TEST(UrlHost, HostsOfBaseAddresses) {
  EXPECT_EQ(url_host("https://ipv6.dynvale.net"), "ipv6.dynvale.net");
  EXPECT_EQ(url_host("https://v6.example:8443/base"), "v6.example");
  EXPECT_EQ(url_host("https://[::1]:8443"), "::1");
}

}  // namespace
}  // namespace korvane::dynvale_update
