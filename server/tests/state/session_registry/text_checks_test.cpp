#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "registry_test_support.hpp"
#include "state/session_registry/operations/text_checks.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

TEST(MessageStampTest, ShowsLocalTimeOrTheRawSeconds) {
  // Pin the zone for the test; restored afterwards.
  const char* saved = std::getenv("TZ");
  const std::string old = saved ? saved : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(message_stamp(1709802300), (MessageStamp{"2024/03/07", "09:05:00"}));
  EXPECT_EQ(message_stamp(0), (MessageStamp{"1970/01/01", "00:00:00"}));
  EXPECT_EQ(message_stamp(-1), (MessageStamp{"-1", ""}));
  EXPECT_EQ(message_stamp(std::numeric_limits<std::int64_t>::max()).time, "");
  if (saved) {
    ::setenv("TZ", old.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(EmailCheckTest, AcceptsTrimmedAddressesAndNamesTheFirstFault) {
  const std::string long_local(65, 'a');
  struct Case {
    std::string text;
    std::optional<EmailCheckError> error;
  };
  const Case cases[] = {
      {"  ann@example.org  ", std::nullopt},
      {"a.b+tag@sub-domain.example.org", std::nullopt},
      {"   ", EmailCheckError::Empty},
      {std::string("a\0b@example.org", 15), EmailCheckError::ContainsNul},
      {"a\tb\r@example.org", EmailCheckError::ContainsControl},  // the first offender decides
      {"a@exa\nmple.org", EmailCheckError::ContainsLineBreak},
      {"a\x7f@example.org", EmailCheckError::ContainsControl},
      {"\xc3\xa9@example.org", EmailCheckError::NotAscii},
      {std::string(250, 'a') + "@b.org", EmailCheckError::TooLong},
      {long_local + "@example.org", EmailCheckError::LocalPartTooLong},
      {"a@b@example.org", EmailCheckError::Malformed},
      {"@example.org", EmailCheckError::Malformed},
      {"ann@", EmailCheckError::Malformed},
      {"a..b@example.org", EmailCheckError::Malformed},
      {"a@ex_ample.org", EmailCheckError::Malformed},
      {"a@-example.org", EmailCheckError::Malformed},
      {"a@example-.org", EmailCheckError::Malformed},
      {"a@" + std::string(64, 'd') + ".org", EmailCheckError::Malformed},
  };
  for (const auto& c : cases) {
    auto checked = check_email_address(c.text);
    if (c.error) {
      ASSERT_FALSE(checked.has_value()) << c.text;
      EXPECT_EQ(checked.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(checked.has_value()) << c.text;
      EXPECT_EQ(*checked, c.text.substr(c.text.find_first_not_of(' '), c.text.find_last_not_of(' ') -
                                                                           c.text.find_first_not_of(' ') + 1));
    }
  }
}

TEST(EmailCheckTest, TheWholeLengthIsCheckedBeforeItsParts) {
  const std::string labels = std::string(63, 'd') + "." + std::string(63, 'd') + "." + std::string(63, 'd') + ".";
  // 254 characters in all is accepted; 255 is too long, whatever the parts.
  EXPECT_TRUE(check_email_address("a@" + labels + std::string(60, 'd')).has_value());
  EXPECT_EQ(check_email_address("a@" + labels + std::string(61, 'd')).error(), EmailCheckError::TooLong);
  EXPECT_EQ(check_email_address(std::string(200, 'a') + "@" + std::string(60, 'd')).error(), EmailCheckError::TooLong);
}

TEST(AddressClassificationTest, Ipv4VerdictsFollowTheExpectationAndPublicAddresses) {
  const auto private_a = ipv4(192, 168, 1, 2);
  const auto public_a = ipv4(203, 0, 114, 9);
  const auto v6 = ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  struct Case {
    std::vector<PeerAddress> addresses;
    std::optional<PeerAddress> expected;
    Ipv4Verdict verdict;
  };
  const Case cases[] = {
      {{private_a, public_a}, std::nullopt, Ipv4Verdict::PublicFound},
      {{private_a, public_a}, private_a, Ipv4Verdict::ExpectedFound},
      {{private_a, public_a}, ipv4(8, 8, 8, 8), Ipv4Verdict::ExpectedMissingPublicFound},
      {{ipv4(10, 0, 0, 1)}, std::nullopt, Ipv4Verdict::NoPublicAddress},
      {{ipv4(10, 0, 0, 1)}, ipv4(8, 8, 8, 8), Ipv4Verdict::NoPublicAddress},
      {{v6}, std::nullopt, Ipv4Verdict::NoIpv4Address},
      {{mapped_ipv4(198, 51, 100, 7)}, std::nullopt, Ipv4Verdict::NoPublicAddress},
      {{mapped_ipv4(8, 8, 4, 4)}, ipv4(8, 8, 4, 4), Ipv4Verdict::ExpectedFound},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto result = classify_ipv4_addresses("host.example", cases[i].addresses, cases[i].expected);
    EXPECT_EQ(result.verdict, cases[i].verdict) << i;
    EXPECT_EQ(result.host_name, "host.example");
  }
  const auto distinct = classify_ipv4_addresses("h", {public_a, mapped_ipv4(203, 0, 114, 9), private_a}, {});
  EXPECT_EQ(distinct.addresses, (std::vector<PeerAddress>{public_a, private_a}));
}

TEST(AddressClassificationTest, NonPublicRangesAreRecognisedAtTheirEdges) {
  struct Case {
    PeerAddress address;
    bool is_public;
  };
  const Case cases[] = {
      {ipv4(0, 0, 0, 0), false},        {ipv4(0, 0, 0, 1), true},         {ipv4(100, 63, 255, 255), true},
      {ipv4(100, 64, 0, 0), false},     {ipv4(100, 127, 255, 255), false}, {ipv4(100, 128, 0, 0), true},
      {ipv4(172, 15, 255, 255), true},  {ipv4(172, 16, 0, 0), false},     {ipv4(172, 31, 255, 255), false},
      {ipv4(172, 32, 0, 0), true},      {ipv4(169, 254, 1, 1), false},    {ipv4(192, 0, 2, 9), false},
      {ipv4(192, 0, 3, 9), true},       {ipv4(223, 255, 255, 255), true}, {ipv4(224, 0, 0, 1), false},
      {ipv4(255, 255, 255, 255), false}, {ipv4(127, 0, 0, 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_public_ipv4(c.address), c.is_public)
        << int(c.address.bytes[0]) << "." << int(c.address.bytes[1]) << "." << int(c.address.bytes[2]);
  }
}

TEST(AddressClassificationTest, Ipv6VerdictsAndWhenThereIsNone) {
  const auto a = ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const auto b = ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
  const auto mapped = mapped_ipv4(8, 8, 8, 8);
  using Kind = Ipv6Expectation::Kind;
  struct Case {
    std::vector<PeerAddress> addresses;
    Ipv6Expectation expectation;
    std::optional<Ipv6Verdict> verdict;
  };
  const Case cases[] = {
      {{a, b}, {Kind::Expected, b}, Ipv6Verdict::ExpectedFound},
      {{a}, {Kind::Expected, b}, Ipv6Verdict::ExpectedMissing},
      {{mapped, ipv4(8, 8, 8, 8)}, {Kind::Expected, b}, Ipv6Verdict::ExpectedButNoIpv6},
      {{a}, {Kind::None, {}}, Ipv6Verdict::UnexpectedIpv6},
      {{mapped}, {Kind::None, {}}, std::nullopt},
      {{a}, {Kind::Skip, {}}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto result = classify_ipv6_addresses(cases[i].addresses, cases[i].expectation);
    ASSERT_EQ(result.has_value(), cases[i].verdict.has_value()) << i;
    if (result) {
      EXPECT_EQ(result->verdict, *cases[i].verdict) << i;
    }
  }
  EXPECT_EQ(classify_ipv6_addresses({a, mapped, a, b}, {Kind::None, {}})->addresses, (std::vector<PeerAddress>{a, b}));
}

}  // namespace
}  // namespace korvane::session_registry
