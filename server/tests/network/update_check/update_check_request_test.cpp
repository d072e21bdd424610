#include "network/update_check/update_check_request.hpp"

#include <gtest/gtest.h>

namespace korvane::update_check {
namespace {

TEST(PercentEncodeQueryValue, KeepsOnlyUnreservedBytes) {
  const struct {
    std::string_view text;
    std::string_view encoded;
  } cases[] = {
      {"", ""},
      {"korvane-server", "korvane-server"},
      {"1.1.6", "1.1.6"},
      {"x86_64", "x86_64"},
      {"a b~c+d/e", "a%20b%7Ec%2Bd%2Fe"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& tc : cases) EXPECT_EQ(percent_encode_query_value(tc.text), tc.encoded) << tc.text;
}

TEST(BuildUpdateCheckUrl, TrailingSlashesGo) {
  EXPECT_EQ(build_update_check_url("https://u.example/api/v1/check//", "korvane-server", "1.1.6",
                                   "linux", "x86_64"),
            "https://u.example/api/v1/check?product=korvane-server&version=1.1.6&os=linux&arch=x86_64");
  EXPECT_EQ(build_update_check_url("https://", "a b", "1", "o", "x"),
            "https:?product=a%20b&version=1&os=o&arch=x");
}

TEST(CompareVersions, PartByPart) {
  const struct {
    std::string_view a;
    std::string_view b;
    int order;
  } cases[] = {
      {"1.1.6", "1.1.6", 0},
      {"1.1.7", "1.1.6", 1},
      {"1.2", "1.1.9", 1},
      {"1.1", "1.1.0", 0},
      {"1.1.0.1", "1.1", 1},
      {"1.10", "1.9", 1},
      {"+2", "1", 1},
      {"1.x", "1.0", 0},
      {"1..5", "1.0.5", 0},
      {"2.-1", "2.0", 0},
      {"1.99999999999999999999", "1.0", 0},  // too large counts as 0
      {"1.18446744073709551615", "1.18446744073709551614", 1},
      {"", "0", 0},
      {"0.9", "1", -1},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(compare_versions(tc.a, tc.b), tc.order) << tc.a << " vs " << tc.b;
  }
}

TEST(RequestUpdateCheck, ReadsTheReply) {
  const struct {
    std::optional<std::string> body;
    std::optional<std::string> newer;  // the release's version when one is returned
  } cases[] = {
      {R"({"latest":{"version":"1.2.0","released":"2027-01-01","url":"u","sha256":"s","notes":"n"}})",
       "1.2.0"},
      {R"({"extra":1,"latest":{"version":"1.1.7","unknown":[1]}})", "1.1.7"},
      {R"( {"latest":{"version":"1.1.6"}} )", std::nullopt},  // same version
      {R"({"latest":{"version":"1.1.5"}})", std::nullopt},
      {R"({"latest":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"latest":{"version":"2"},"latest":null})", std::nullopt},  // duplicate key
      {R"({"latest":{"released":"x"}})", std::nullopt},                 // no version
      {R"({"latest":{"version":"2","notes":null}})", std::nullopt},
      {R"({"latest":{"version":"2"}} x)", std::nullopt},
      {"not json", std::nullopt},
      {std::nullopt, std::nullopt},  // the fetch failed
  };
  for (const auto& tc : cases) {
    std::string asked;
    const FetchText fetch = [&](const std::string& url) {
      asked = url;
      return tc.body;
    };
    const auto release =
        request_update_check("https://u.example/check/", "korvane-server", "1.1.6", "linux",
                             "x86_64", fetch);
    EXPECT_EQ(asked,
              "https://u.example/check?product=korvane-server&version=1.1.6&os=linux&arch=x86_64");
    EXPECT_EQ(release ? std::optional(release->version) : std::nullopt, tc.newer)
        << tc.body.value_or("<none>");
  }
}

TEST(RequestUpdateCheck, MissingFieldsReadEmpty) {
  const auto release = request_update_check(
      "https://e", "p", "1", "o", "a",
      [](const std::string&) { return std::optional<std::string>(R"({"latest":{"version":"2"}})"); });
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(*release, (AvailableRelease{"2", "", "", "", ""}));
}

}  // namespace
}  // namespace korvane::update_check
