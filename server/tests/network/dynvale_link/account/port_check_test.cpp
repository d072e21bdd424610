#include "network/dynvale_link/account/port_check.hpp"

#include <gtest/gtest.h>

#include "account_test_support.hpp"
#include "network/dynvale_link/account/account_dynvale.hpp"

namespace korvane::dynvale_account {
namespace {

using dynvale_link::PortCheckOutcome;
using testing::reply;

std::string port_reply(std::string_view ip, int port, std::string_view result) {
  return "{\"ip\":\"" + std::string(ip) + "\",\"port\":" + std::to_string(port) + ",\"result\":\"" +
         std::string(result) + "\"}";
}

class PortCheckTest : public testing::LinkFixture {};

TEST_F(PortCheckTest, AnswersAreJudgedByStatusPortAndResultWord) {
  struct Case {
    std::optional<dynvale_client::ServiceReply> answer;
    PortCheckAnswer expected;
    std::string line;
  } cases[] = {
      {reply(200, port_reply("203.0.113.7", 8888, "open")), {PortCheckOutcome::Reachable, "203.0.113.7"}, ""},
      {reply(200, " [\"8.8.8.8\", 8888, \"closed\"] "), {PortCheckOutcome::Closed, "8.8.8.8"}, ""},
      {reply(200, port_reply("8.8.8.8", 8888, "timeout")), {PortCheckOutcome::Timeout, "8.8.8.8"}, ""},
      {reply(200, port_reply("8.8.8.8", 8888, "OPEN")), {PortCheckOutcome::ProbeFailed, "8.8.8.8"}, ""},
      {reply(200, port_reply("8.8.8.8", 8889, "open")), {PortCheckOutcome::ProbeFailed, std::nullopt}, ""},
      {reply(429), {PortCheckOutcome::RateLimited, std::nullopt}, ""},
      {std::nullopt, {PortCheckOutcome::ProbeFailed, std::nullopt}, ""},
      {reply(503), {PortCheckOutcome::ProbeFailed, std::nullopt},
       "KORVANE_PORT_VERIFICATION_DEGRADED port=8888 status=503\n"},
      {reply(200, "\"open\""), {PortCheckOutcome::ProbeFailed, std::nullopt},
       "KORVANE_PORT_VERIFICATION_DEGRADED port=8888 status=200 body=unreadable\n"},
      {reply(200, "{\"ip\":\"8.8.8.8\",\"port\":8888,\"port\":8888,\"result\":\"open\"}"),
       {PortCheckOutcome::ProbeFailed, std::nullopt},
       "KORVANE_PORT_VERIFICATION_DEGRADED port=8888 status=200 body=unreadable\n"},
  };
  auto& link = make_link();
  for (const auto& c : cases) {
    scripted->replies = {c.answer};
    diagnostics.str("");
    const auto request = dynvale_client::build_port_check_request("https://api.example", 8888);
    EXPECT_EQ(check_port(link.transport(), request, 8888, diagnostics), c.expected);
    EXPECT_EQ(diagnostics.str(), c.line);
  }
}

TEST_F(PortCheckTest, OnlyAPublicReportedAddressIsPublishedAndLoggedWhenItChanges) {
  auto& link = make_link();
  external_address::ExternalAddressState external;
  scripted->replies = {reply(200, port_reply("203.0.113.7", 8888, "open"))};
  EXPECT_EQ(check_ipv4_port(link, 8888, &external), PortCheckOutcome::Reachable);
  EXPECT_FALSE(external.address());
  scripted->replies = {reply(200, port_reply(" 8.8.4.4 ", 8888, "open"))};
  EXPECT_EQ(check_ipv4_port(link, 8888, &external), PortCheckOutcome::Reachable);
  EXPECT_EQ(check_ipv4_port(link, 8888, &external), PortCheckOutcome::Reachable);
  EXPECT_EQ(external.address(), (external_address::Ipv4{8, 8, 4, 4}));
  EXPECT_EQ(external.source.load(), static_cast<std::uint8_t>(external_address::AddressSource::IpLookup));
  EXPECT_EQ(diagnostics.str(), "KORVANE_EXTERNAL_ADDRESS_DETECTED address=8.8.4.4 source=port-check\n");
  EXPECT_EQ(scripted->sent.back().url, "https://api.example/api/port-check");
  EXPECT_EQ(scripted->sent.back().body, "{\"port\":8888}");
}

TEST(PortCheckLimiter, TenChecksInSixHundredSecondsAndSaturation) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  PortCheckLimiter limiter([&now] { return now; });
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(limiter.try_acquire_port_check()) << i;
    now += std::chrono::seconds(1);
  }
  EXPECT_FALSE(limiter.try_acquire_port_check());
  now += std::chrono::seconds(590);  // the first is 600 s old now
  EXPECT_TRUE(limiter.try_acquire_port_check());
  EXPECT_FALSE(limiter.try_acquire_port_check());

  PortCheckLimiter fresh([&now] { return now; });
  fresh.saturate_port_check_limiter();
  now += std::chrono::seconds(599);
  EXPECT_FALSE(fresh.try_acquire_port_check());
  now += std::chrono::seconds(1);
  EXPECT_TRUE(fresh.try_acquire_port_check());
}

TEST_F(PortCheckTest, ABatchChecksFivePortsAndStopsAtTheFirstRateLimit) {
  auto& link = make_link();
  std::shared_ptr<const DynvaleLink> shared(&link, [](const DynvaleLink*) {});
  AccountDynvale dynvale(shared);
  external_address::ExternalAddressState external;
  scripted->replies = {reply(200, port_reply("8.8.8.8", 1, "open"))};  // port 1 only: the rest probe_failed
  const std::uint16_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  const auto outcomes = dynvale_link::verify_ports(seven, dynvale, &external);
  ASSERT_EQ(outcomes.size(), 7u);
  EXPECT_EQ(outcomes[0].second, PortCheckOutcome::Reachable);
  EXPECT_EQ(outcomes[4].second, PortCheckOutcome::ProbeFailed);
  EXPECT_EQ(outcomes[5].second, PortCheckOutcome::NotChecked);
  EXPECT_EQ(outcomes[6].second, PortCheckOutcome::NotChecked);
  EXPECT_EQ(scripted->sent.size(), 5u);

  // Five of ten used: a 429 on the second port stops the batch and fills the limiter.
  scripted->sent.clear();
  scripted->replies = {reply(200, port_reply("8.8.8.8", 8888, "closed")), reply(429)};
  const std::uint16_t four[] = {8888, 0, 8875, 8888, 8000, 8001};
  const auto limited = dynvale_link::verify_ports(four, dynvale, &external);
  ASSERT_EQ(limited.size(), 4u);
  EXPECT_EQ(limited[0], std::make_pair(std::uint16_t{8888}, PortCheckOutcome::Closed));
  EXPECT_EQ(limited[1], std::make_pair(std::uint16_t{8875}, PortCheckOutcome::RateLimited));
  EXPECT_EQ(limited[2].second, PortCheckOutcome::NotChecked);
  EXPECT_EQ(limited[3].second, PortCheckOutcome::NotChecked);
  EXPECT_EQ(scripted->sent.size(), 2u);

  // The limiter refuses without a request now.
  const std::uint16_t one[] = {8888};
  EXPECT_EQ(dynvale_link::verify_ports(one, dynvale, &external)[0].second, PortCheckOutcome::RateLimited);
  EXPECT_EQ(scripted->sent.size(), 2u);
}

}  // namespace
}  // namespace korvane::dynvale_account
