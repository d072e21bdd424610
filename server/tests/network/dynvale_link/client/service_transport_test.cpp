// The Dynvale transport: the Retry-After rule, the settings every exchange gets, and real TLS
// exchanges with a local fake (status kept, no redirect, the body limit and its diagnostic, the
// IPv6-only family).

#include "network/dynvale_link/client/service_transport.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes/dynvale_fake.hpp"
#include "data_roots/scratch_dir.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"

namespace korvane::dynvale_client {
namespace {

using test_helpers::LocalWebFake;
using test_helpers::web_reply;

// 2025-01-31T09:05:00Z, a Friday.
constexpr std::int64_t kNow = 1738314300;

TEST(ServiceTransportTest, RetryAfterInDeltaAndDateForm) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
      {"120", 120},
      {"+120", 120},
      {" 30 ", 30},
      {"\t30", 30},
      {"0", 0},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {"+", std::nullopt},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"Fri, 31 Jan 2025 09:06:00 GMT", 60},
      {"Whatever, 31 Jan 2025 09:06:00 GMT", 60},
      {"Fri, 31 Jan 2025 09:04:00 GMT", 0},
      {"Fri, 31 Jan 2025 09:06:00 UTC", std::nullopt},
      {"Fri, 31 Jan 2025 09:06:00 GMT+1", std::nullopt},
      {"Fri, 31 jan 2025 09:06:00 GMT", std::nullopt},
      {"Fri, 31 Jan 2025 24:00:00 GMT", std::nullopt},
      {"Fri, 31 Jan 2025 23:59:60 GMT", std::nullopt},
      {"Fri, 31  Jan 2025 09:06:00 GMT", std::nullopt},
      {"Fri, 31 Jan 2025 09:06:00", std::nullopt},
      {"Fri,31 Jan 2025 09:06:00 GMT", std::nullopt},
      {"Sat, 29 Feb 2025 00:00:00 GMT", std::nullopt},
      {"Thu, 29 Feb 2028 00:00:00 GMT", 97080900},
      {std::string("3\x80"), std::nullopt},
      {"3\n", std::nullopt},
  };
  for (const auto& [raw, seconds] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(parse_retry_after(raw, kNow), seconds);
  }
  EXPECT_EQ(parse_retry_after("Fri, 31 Jan 2025 09:06:00 GMT", -1), std::nullopt);
}

class CapturingSender final : public outgoing_http::HttpSender {
 public:
  std::expected<outgoing_http::OutgoingReply, outgoing_http::OutgoingError> send(
      const outgoing_http::OutgoingRequest& request) override {
    sent.push_back(request);
    return answer;
  }
  std::vector<outgoing_http::OutgoingRequest> sent;
  std::expected<outgoing_http::OutgoingReply, outgoing_http::OutgoingError> answer =
      outgoing_http::OutgoingReply{200, "{}", std::string("120")};
};

TEST(ServiceTransportTest, EveryExchangeIsHttpsWithItsFamilyLimitsAndBody) {
  CapturingSender sender;
  std::ostringstream diagnostics;
  ServiceRequest get = build_get_request("https://api.example/api/ip", {});
  ServiceRequest post = build_port_check_request("https://api.example", 8888);
  post.family = AddressFamily::ipv6_only;
  ServiceRequest empty_post = build_get_request("https://api.example/x", {});
  empty_post.method = RequestMethod::POST;
  ServiceRequest del = build_get_request("https://api.example/api/v1/hosts/a.example/ipv6", {});
  del.method = RequestMethod::DELETE;
  for (const auto* request : {&get, &post, &empty_post, &del}) {
    const auto reply = send_service_request(sender, *request, diagnostics);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->retry_after, 120u);
  }
  ASSERT_EQ(sender.sent.size(), 4u);
  const std::vector<std::tuple<std::string, std::optional<std::string>, outgoing_http::IpFamily>> expected{
      {"GET", std::nullopt, outgoing_http::IpFamily::V4Only},
      {"POST", R"({"port":8888})", outgoing_http::IpFamily::V6Only},
      {"POST", "", outgoing_http::IpFamily::V4Only},
      {"DELETE", std::nullopt, outgoing_http::IpFamily::V4Only},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& sent = sender.sent[i];
    EXPECT_EQ(sent.method, std::get<0>(expected[i]));
    EXPECT_EQ(sent.body, std::get<1>(expected[i]));
    EXPECT_EQ(sent.ip_family, std::get<2>(expected[i]));
    EXPECT_EQ(sent.scheme, outgoing_http::Scheme::Https);
    EXPECT_EQ(sent.timeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(sent.body_limit, 16384u);
  }
  EXPECT_TRUE(diagnostics.str().empty());

  sender.answer = std::unexpected(outgoing_http::OutgoingError{outgoing_http::OutgoingErrorKind::Transport, "timed out"});
  EXPECT_FALSE(send_service_request(sender, get, diagnostics));
  EXPECT_EQ(diagnostics.str(), "KORVANE_DYNVALE_UNREACHABLE error=timed out\n");
}

class TransportOverTls : public ::testing::Test {
 protected:
  std::optional<ServiceReply> send(const std::string& url, AddressFamily family = AddressFamily::ipv4_only) {
    ServiceRequest request = build_get_request(url, {});
    request.family = family;
    return transport.send(request);
  }
  std::ostringstream diagnostics;
  HttpsDynvaleTransport transport{std::make_shared<outgoing_http::CurlHttpSender>(), diagnostics};
};

TEST_F(TransportOverTls, RepliesBodiesAndTheLimit) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<ServiceReply> expected;
    std::string line_start;
  };
  const std::string json = R"({"error":"boom"})";
  const std::string at_limit(16384, 'a');
  const Case cases[] = {
      {"500 kept as a reply", web_reply(500, json), ServiceReply{std::nullopt, json, 500}, ""},
      {"302 not followed", web_reply(302, "", "Location: /elsewhere\r\n"), ServiceReply{std::nullopt, "", 302}, ""},
      {"429 with its seconds", web_reply(429, "", "Retry-After: 120\r\n"), ServiceReply{120, "", 429}, ""},
      {"body at the limit", web_reply(200, at_limit), ServiceReply{std::nullopt, at_limit, 200}, ""},
      {"body past the limit", web_reply(200, std::string(16385, 'a')), std::nullopt,
       "KORVANE_DYNVALE_UNREADABLE status=200 error="},
      {"body of 20000 bytes", web_reply(200, std::string(20000, 'a')), std::nullopt,
       "KORVANE_DYNVALE_UNREADABLE status=200 error="},
      {"body not UTF-8", web_reply(200, "\xff\xfe"), std::nullopt, "KORVANE_DYNVALE_UNREADABLE status=200 error="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diagnostics.str("");
    LocalWebFake fake([&](const std::string&) { return c.reply; }, test_helpers::dynvale_test_ca_file());
    EXPECT_EQ(send(fake.base_url() + "/api/v1/hosts"), c.expected);
    if (c.line_start.empty()) {
      EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
    } else {
      const std::string lines = diagnostics.str();
      EXPECT_TRUE(lines.starts_with(c.line_start)) << lines;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
    }
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

TEST_F(TransportOverTls, FamilyDecidesTheAddressUsed) {
  LocalWebFake fake([](const std::string&) { return web_reply(200, "ok"); }, test_helpers::dynvale_test_ca_file());
  if (fake.port6() == 0) GTEST_SKIP() << "no IPv6 loopback on this host";
  const auto over_v6 = send(fake.base_url6() + "/api/ip", AddressFamily::ipv6_only);
  ASSERT_TRUE(over_v6) << diagnostics.str();
  EXPECT_EQ(over_v6->body, "ok");
  // An IPv6 literal cannot be reached over IPv4 only.
  EXPECT_FALSE(send(fake.base_url6() + "/api/ip", AddressFamily::ipv4_only));
  EXPECT_TRUE(diagnostics.str().starts_with("KORVANE_DYNVALE_UNREACHABLE error=")) << diagnostics.str();
}

TEST_F(TransportOverTls, UntrustedCertificateIsUnreachable) {
  test_helpers::ScratchDir scratch;
  (void)test_helpers::dynvale_test_ca_file();
  // A fake whose CA went elsewhere: the certificate does not verify.
  LocalWebFake other([](const std::string&) { return web_reply(200, "ok"); }, scratch / "other-ca.pem");
  EXPECT_FALSE(send(other.base_url() + "/api/ip"));
  EXPECT_TRUE(diagnostics.str().starts_with("KORVANE_DYNVALE_UNREACHABLE error=")) << diagnostics.str();
}

}  // namespace
}  // namespace korvane::dynvale_client
