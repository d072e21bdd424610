#include "network/dynvale_link/account/service_queries.hpp"

#include <gtest/gtest.h>

#include "account_test_support.hpp"

namespace korvane::dynvale_account {
namespace {

using dynvale_client::DynvaleErrorKind;
using testing::reply;

class ServiceQueries : public testing::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    make_link();
  }
};

TEST_F(ServiceQueries, AvailabilityChecksLengthsBeforeAnyRequestAndEncodesTheQuery) {
  const std::string base = "https://api.example/api/v1/hostnames/availability?name=";
  struct Case {
    std::string name;
    std::string domain;
    std::optional<std::string> url;  // none: Invalid without a request
  } cases[] = {
      {std::string(63, 'a'), "a.example", base + std::string(63, 'a') + "&domain=a.example"},
      {std::string(64, 'a'), "a.example", std::nullopt},
      {"x", std::string(253, 'd'), base + "x&domain=" + std::string(253, 'd')},
      {"x", std::string(254, 'd'), std::nullopt},
      {" \t ", "a.example", std::nullopt},
      {"x", "  ", std::nullopt},
      {"  My Host&Co  ", " A.example ", base + "My%20Host%26Co&domain=A.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + " / " + c.domain.substr(0, 20));
    scripted->sent.clear();
    scripted->replies = {reply(200, R"({"available":true})")};
    const auto answer = check_availability(*link, c.name, c.domain);
    if (!c.url) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, DynvaleErrorKind::Invalid);
      EXPECT_TRUE(scripted->sent.empty());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_EQ(scripted->sent.size(), 1u);
    EXPECT_EQ(scripted->sent[0].url, *c.url);
    ASSERT_EQ(scripted->sent[0].headers.size(), 1u) << "only the user agent";
    EXPECT_EQ(scripted->sent[0].headers[0].first, "User-Agent");
  }
}

TEST_F(ServiceQueries, AvailabilityRepliesAndFailures) {
  struct Case {
    std::string name;
    std::optional<dynvale_client::ServiceReply> answer;
    std::optional<dynvale_store::Availability> read;
    DynvaleErrorKind error = DynvaleErrorKind::Unexpected;
  } cases[] = {
      {"free without reason", reply(200, R"({"available":true})"), dynvale_store::Availability{true, std::nullopt}},
      {"taken, null reason", reply(200, R"({"available":false,"reason":null,"x":1})"),
       dynvale_store::Availability{false, std::nullopt}},
      {"taken with reason", reply(200, R"({"available":false,"reason":"taken"})"),
       dynvale_store::Availability{false, "taken"}},
      {"reason twice", reply(200, R"({"available":false,"reason":"a","reason":"b"})"), std::nullopt},
      {"text after", reply(200, R"({"available":true} x)"), std::nullopt},
      {"unknown domain", reply(422, R"({"error":"unknown_domain"})"), std::nullopt, DynvaleErrorKind::Rejected},
      {"no reply", std::nullopt, std::nullopt, DynvaleErrorKind::Unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted->replies = {c.answer};
    const auto answer = check_availability(*link, "x", "a.example");
    if (c.read) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(*answer, *c.read);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, c.error);
    }
  }
  scripted->replies = {reply(422, R"({"error":"unknown_domain"})")};
  EXPECT_EQ(check_availability(*link, "x", "a.example").error().code, "unknown_domain");
}

TEST_F(ServiceQueries, DomainListReadsTextsOrDomainObjectsAndNeedsTheRule) {
  const std::string rule = R"("hostname_rule":{"min":3,"max":63,"pattern":"^[a-z]+$","no_double_hyphen":true})";
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::vector<std::string>> domains;
  } cases[] = {
      {"texts", R"({"domains":["b.example","a.example"],)" + rule + "}", {{"b.example", "a.example"}}},
      {"objects", R"({"domains":[{"domain":"a.example","x":1},"b.example"],)" + rule + "}",
       {{"a.example", "b.example"}}},
      {"no rule", R"({"domains":["a.example"]})", std::nullopt},
      {"rule without a key", R"({"domains":[],"hostname_rule":{"min":3,"max":63,"pattern":"p"}})", std::nullopt},
      {"a number as domain", R"({"domains":[1],)" + rule + "}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted->sent.clear();
    scripted->replies = {reply(200, c.body)};
    const auto list = list_domains(*link);
    ASSERT_EQ(scripted->sent.size(), 1u);
    EXPECT_EQ(scripted->sent[0].url, "https://api.example/api/v1/domains");
    if (!c.domains) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().kind, DynvaleErrorKind::Unexpected);
      continue;
    }
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(list->domains, *c.domains);
    EXPECT_EQ(list->hostname_rule, (dynvale_store::HostnameRule{3, 63, "^[a-z]+$", true}));
  }
  scripted->replies = {reply(503, "", 120)};
  const auto unavailable = list_domains(*link);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), dynvale_client::DynvaleError(DynvaleErrorKind::Unavailable, "maintenance", 120));
}

}  // namespace
}  // namespace korvane::dynvale_account
