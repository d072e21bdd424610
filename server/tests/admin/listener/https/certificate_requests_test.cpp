// The certificate requests' URLs and headers and their own reading of replies: the status
// mapping (403 Suspended, 404 Rejected, any other status Unreachable), the fetch reply's 404
// "not_requested", the bodies each reply needs, and the service's failure text.

#include "admin/listener/https/certificate_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::admin_https::certificate_request_tests {
namespace {

namespace dc = dynvale_client;
using Kind = ServiceFailureKind;

std::optional<dc::ServiceReply> reply(std::uint16_t status, std::string body,
                                      std::optional<std::uint64_t> retry_after = std::nullopt) {
  return dc::ServiceReply{retry_after, std::move(body), status};
}

TEST(CertificateRequests, BuildTheirUrlsAndHeaders) {
  const auto apply = build_apply_request("https://dynvale.test/", "a b.example", "me@example.org", "pw");
  EXPECT_EQ(apply.method, dc::RequestMethod::POST);
  EXPECT_EQ(apply.url, "https://dynvale.test/api/v1/hosts/a%20b.example/certificate");
  EXPECT_FALSE(apply.body.has_value());
  EXPECT_EQ(apply.family, dc::AddressFamily::ipv4_only);
  const dc::Headers headers = {{"User-Agent", "Korvane/1.1.6"},
                               {"Authorization", "Basic bWVAZXhhbXBsZS5vcmc6cHc="}};
  EXPECT_EQ(apply.headers, headers);
  const auto fetch = build_fetch_request("https://dynvale.test", "admin.test.example", "me@example.org", "pw");
  EXPECT_EQ(fetch.method, dc::RequestMethod::GET);
  EXPECT_EQ(fetch.url, "https://dynvale.test/api/v1/hosts/admin.test.example/certificate");
  EXPECT_EQ(fetch.headers, headers);
}

TEST(CertificateRequests, MapFailureStatusesTheirOwnWay) {
  struct Case {
    std::optional<dc::ServiceReply> reply;
    ServiceFailure failure;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {Kind::Unreachable}},
      {reply(400, ""), {Kind::Rejected}},
      {reply(401, ""), {Kind::BadCredentials}},
      {reply(403, ""), {Kind::Suspended}},
      {reply(404, ""), {Kind::Rejected}},
      {reply(409, ""), {Kind::Rejected}},
      {reply(422, ""), {Kind::Rejected}},
      {reply(429, ""), {Kind::RateLimited}},
      {reply(429, "", 601), {Kind::RateLimited, 601}},
      {reply(503, "", 30), {Kind::Unavailable}},
      {reply(500, ""), {Kind::Unreachable}},
      {reply(302, ""), {Kind::Unreachable}},
      {reply(418, ""), {Kind::Unreachable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply->status : 0);
    EXPECT_EQ(parse_apply_reply(c.reply), std::unexpected(c.failure));
    EXPECT_EQ(parse_host_list_reply(c.reply, {"a.example"}), std::unexpected(c.failure));
    if (!c.reply || c.reply->status != 404) {
      const auto fetched = parse_certificate_reply(c.reply);
      ASSERT_FALSE(fetched.has_value());
      EXPECT_EQ(fetched.error(), c.failure);
    }
  }
}

TEST(CertificateRequests, ReadTheApplicationReply) {
  struct Case {
    std::optional<dc::ServiceReply> reply;
    std::expected<ApplyAnswer, ServiceFailure> expected;
  };
  const ServiceFailure unreachable{Kind::Unreachable};
  const std::vector<Case> cases = {
      {reply(202, R"({"status":"pending"})"), ApplyAnswer{RemoteStatus::pending, 202}},
      {reply(200, R"({"status":"issued","x":1})"), ApplyAnswer{RemoteStatus::issued, 200}},
      {reply(200, R"({"status":"failed"})"), ApplyAnswer{RemoteStatus::failed, 200}},
      {reply(200, R"({"status":"done"})"), std::unexpected(unreachable)},
      {reply(200, R"({"status":1})"), std::unexpected(unreachable)},
      {reply(200, R"({})"), std::unexpected(unreachable)},
      {reply(200, R"(["pending"])"), std::unexpected(unreachable)},
      {reply(200, "not json"), std::unexpected(unreachable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply->body);
    EXPECT_EQ(parse_apply_reply(c.reply), c.expected);
  }
}

TEST(CertificateRequests, ReadTheHostListForEachLinkedHost) {
  const auto body = reply(200, R"({"hosts":[
      {"fqdn":"A.EXAMPLE","certificate":{"status":"issued","fingerprint":"AB12"}},
      {"fqdn":"b.example","certificate":null},
      {"fqdn":"c.example"},
      {"fqdn":"d.example","certificate":{"status":"revoked"}},
      {"fqdn":"e.example","certificate":["pending","CD34"]}]})");
  const std::vector<std::string> hosts = {"a.example", "b.example", "c.example", "d.example", "e.example", "f.example"};
  const auto entries = parse_host_list_reply(body, hosts);
  ASSERT_TRUE(entries.has_value());
  const std::vector<HostListEntry> expected = {
      HostCertificateState{RemoteStatus::issued, "ab12"},
      HostCertificateState{},
      std::unexpected(ServiceFailure{Kind::Unavailable}),
      std::unexpected(ServiceFailure{Kind::Unreachable}),
      HostCertificateState{RemoteStatus::pending, "cd34"},
      std::unexpected(ServiceFailure{Kind::Rejected}),
  };
  EXPECT_EQ(*entries, expected);
  const auto empty = parse_host_list_reply(reply(200, R"({"hosts":[]})"), {"a.example"});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->front(), HostListEntry(std::unexpected(ServiceFailure{Kind::Rejected})));
  for (const std::string unreadable : {R"({"hosts":{}})", R"({})", "[]", "{"}) {
    SCOPED_TRACE(unreadable);
    EXPECT_EQ(parse_host_list_reply(reply(200, unreadable), hosts),
              std::unexpected(ServiceFailure{Kind::Unreachable}));
  }
}

TEST(CertificateRequests, ReadTheFetchReply) {
  const std::string chain = "-----BEGIN CERTIFICATE-----\\nAAAA\\n-----END CERTIFICATE-----\\n";
  const auto issued = parse_certificate_reply(
      reply(200, R"({"status":"issued","certificate":")" + chain + R"(","private_key":"KEY","error":null})"));
  ASSERT_TRUE(issued.has_value());
  ASSERT_TRUE(std::holds_alternative<FetchIssued>(*issued));
  EXPECT_EQ(std::get<FetchIssued>(*issued).chain_pem, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(std::get<FetchIssued>(*issued).key_pem.expose().view(), "KEY");

  const ServiceFailure unreachable{Kind::Unreachable};
  const ServiceFailure rejected{Kind::Rejected};
  struct Case {
    std::optional<dc::ServiceReply> reply;
    std::expected<FetchAnswer, ServiceFailure> expected;
  };
  const std::vector<Case> cases = {
      {reply(200, R"({"status":"pending"})"), FetchPending{}},
      {reply(200, R"({"status":"failed","error":"quota exceeded"})"), FetchFailed{"quota exceeded"}},
      {reply(200, R"({"status":"failed"})"), FetchFailed{}},
      {reply(200, R"({"status":"failed","error":"\u0001\u0002\n"})"), FetchFailed{}},
      {reply(200, R"({"status":"issued","certificate":"C"})"), std::unexpected(unreachable)},
      {reply(200, R"({"status":"issued","private_key":"K"})"), std::unexpected(unreachable)},
      {reply(200, R"({"status":"revoked"})"), std::unexpected(unreachable)},
      {reply(200, "[]"), std::unexpected(unreachable)},
      {reply(404, R"({"error":"not_requested"})"), FetchNotRequested{}},
      {reply(404, R"({"error":"unknown_host"})"), std::unexpected(rejected)},
      {reply(404, ""), std::unexpected(rejected)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply->body);
    const auto answer = parse_certificate_reply(c.reply);
    ASSERT_EQ(answer.has_value(), c.expected.has_value());
    if (!answer) {
      EXPECT_EQ(answer.error(), c.expected.error());
    } else if (std::holds_alternative<FetchFailed>(*c.expected)) {
      ASSERT_TRUE(std::holds_alternative<FetchFailed>(*answer));
      EXPECT_EQ(std::get<FetchFailed>(*answer), std::get<FetchFailed>(*c.expected));
    } else {
      EXPECT_EQ(answer->index(), c.expected->index());
    }
  }
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(CertificateRequests, CleanTheServicesFailureText) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"\x01\x1f\x7f", std::nullopt},
      {"a\tb\nc\x7f" "d", "abcd"},
      {"x\xc2\x80\xc2\x9fy\xc2\xa0", "xy\xc2\xa0"},      // C1 controls dropped, U+00A0 kept
      {std::string(300, 'e'), std::string(200, 'e')},
      {std::string(250, '\x01') + "ok", "ok"},          // dropped characters do not count
      {repeat("\xe3\x81\x82", 201), repeat("\xe3\x81\x82", 200)},  // characters, not bytes, are counted
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(service_error_text(error), text);
  }
}

TEST(CertificateRequests, FailureKindsGiveTheirResults) {
  const std::vector<std::pair<Kind, std::string_view>> cases = {
      {Kind::RateLimited, "dynvale_rate_limited"}, {Kind::BadCredentials, "dynvale_bad_credentials"},
      {Kind::Suspended, "suspended"},              {Kind::Rejected, "dynvale_rejected"},
      {Kind::Unavailable, "dynvale_unavailable"},  {Kind::Unreachable, "dynvale_unreachable"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(result_text(failure_result(kind)), text);
}

}  // namespace
}  // namespace korvane::admin_https::certificate_request_tests
