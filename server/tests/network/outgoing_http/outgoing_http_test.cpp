// The outgoing client against fakes on 127.0.0.1: HTTPS verified against a CA the test makes,
// every status a reply, no redirect followed, the body limit, the first Retry-After, the
// scheme refusal.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "fakes/local_web_fake.hpp"
#include "network/outgoing_http/outgoing_http.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::outgoing_http {
namespace {

using test_helpers::LocalWebFake;
using test_helpers::web_reply;

OutgoingRequest plain(const std::string& url) {
  OutgoingRequest request;
  request.url = url;
  request.scheme = Scheme::Http;
  return request;
}

TEST(OutgoingHttp, HttpsVerifiesAgainstTheConfiguredCaFile) {
  test_helpers::ScratchDir scratch;
  const auto ca = scratch / "ca.pem";
  LocalWebFake fake([](const std::string&) { return web_reply(200, "1.2.3.4\n"); }, ca);
  // Read once, at the first HTTPS request of this process.
  ::setenv("KORVANE_OUTGOING_CA_FILE", ca.c_str(), 1);
  initialize_outgoing_http();
  ASSERT_EQ(outgoing_ca_file(), ca.string());
  OutgoingRequest request;
  request.url = fake.base_url() + "/api/ip";
  request.headers = {{"User-Agent", "Korvane/1.1.6"}};
  auto reply = send_outgoing_request(request);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "1.2.3.4\n");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_NE(fake.requests()[0].find("User-Agent: Korvane/1.1.6\r\n"), std::string::npos);

  // The same fake named by a host name its certificate does not hold fails verification.
  request.url = "https://localhost:" + std::to_string(fake.port()) + "/api/ip";
  request.ip_family = IpFamily::V4Only;
  auto refused = send_outgoing_request(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, OutgoingErrorKind::Transport);
}

TEST(OutgoingHttp, SchemeOtherThanTheRequestsIsRefusedBeforeAnyConnection) {
  LocalWebFake fake([](const std::string&) { return web_reply(200, "x"); });
  OutgoingRequest https_only;
  https_only.url = fake.base_url() + "/";
  auto refused = send_outgoing_request(https_only);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, OutgoingErrorKind::Refused);
  auto header_break = plain(fake.base_url() + "/");
  header_break.headers = {{"X", "a\r\nInjected: 1"}};
  auto refused_header = send_outgoing_request(header_break);
  ASSERT_FALSE(refused_header);
  EXPECT_EQ(refused_header.error().kind, OutgoingErrorKind::Refused);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(OutgoingHttp, RepliesLimitsAndHeaders) {
  struct Case {
    const char* name;
    std::string reply;
    std::size_t limit;
    int status;  // 0: an error of `error`
    OutgoingErrorKind error;
    std::optional<std::string> retry_after;
  };
  const Case cases[] = {
      {"error status is a reply", web_reply(503, "busy"), kDefaultBodyLimit, 503, {}, std::nullopt},
      {"redirect not followed", web_reply(302, "", "Location: /elsewhere\r\n"), kDefaultBodyLimit, 302, {}, std::nullopt},
      {"body at the limit", web_reply(200, std::string(16384, 'a')), kDefaultBodyLimit, 200, {}, std::nullopt},
      {"body past the limit", web_reply(200, std::string(16385, 'a')), kDefaultBodyLimit, 0,
       OutgoingErrorKind::BodyTooLarge, std::nullopt},
      {"larger limit", web_reply(200, std::string(262144, 'a')), 262144, 200, {}, std::nullopt},
      {"not text", web_reply(200, "\xff\xfe"), kDefaultBodyLimit, 0, OutgoingErrorKind::NotText, std::nullopt},
      {"first retry-after", web_reply(429, "", "Retry-After:  120 \r\nretry-after: 5\r\n"), kDefaultBodyLimit, 429, {},
       std::string("120")},
  };
  for (const auto& c : cases) {
    LocalWebFake fake([&](const std::string&) { return c.reply; });
    auto request = plain(fake.base_url() + "/start");
    request.body_limit = c.limit;
    auto reply = send_outgoing_request(request);
    if (c.status == 0) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().kind, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().detail;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->retry_after, c.retry_after) << c.name;
    EXPECT_EQ(fake.requests().size(), 1u) << c.name;
  }
}

TEST(OutgoingHttp, PostSendsItsBodyAndHeaders) {
  LocalWebFake fake([](const std::string&) { return web_reply(200, "<ok/>"); });
  auto request = plain(fake.base_url() + "/ctl");
  request.method = "POST";
  request.headers = {{"SOAPAction", "\"urn:x#Add\""}};
  request.body = std::string(2000, 'b');
  auto reply = send_outgoing_request(request);
  ASSERT_TRUE(reply) << reply.error().detail;
  const auto seen = fake.requests().at(0);
  EXPECT_TRUE(seen.starts_with("POST /ctl HTTP/1.1\r\n"));
  EXPECT_NE(seen.find("SOAPAction: \"urn:x#Add\"\r\n"), std::string::npos);
  EXPECT_TRUE(seen.ends_with(std::string(2000, 'b')));
  EXPECT_EQ(seen.find("Expect:"), std::string::npos);
}

TEST(OutgoingHttp, NoListenerIsATransportFailure) {
  std::uint16_t port = 0;
  { LocalWebFake gone([](const std::string&) { return std::string(); }); port = gone.port(); }
  auto reply = send_outgoing_request(plain("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, OutgoingErrorKind::Transport);
}

}  // namespace
}  // namespace korvane::outgoing_http
