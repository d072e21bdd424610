#include "network/update_check/update_check_fetch.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "settings/documents/runtime_document.hpp"

namespace korvane::update_check {
namespace {

TEST(FetchUpdateDocument, RefusesEverythingButHttpsBeforeConnecting) {
  for (const std::string_view url :
       {"http://127.0.0.1:1/api/v1/check", "HTTPS://127.0.0.1:1/", "https:/", "", "ftp://x"}) {
    std::ostringstream diagnostics;
    EXPECT_FALSE(fetch_update_document(url, diagnostics).has_value()) << url;
    EXPECT_EQ(diagnostics.str(), "KORVANE_UPDATE_CHECK_REJECTED not-https\n") << url;
  }
}

TEST(FetchUpdateDocument, FailedRequestsWriteOneDegradedLine) {
  // Port 1 on the loopback address refuses at once; "https://" alone passes the scheme test and
  // then fails in the client.
  for (const std::string_view url : {"https://127.0.0.1:1/api/v1/check", "https://"}) {
    std::ostringstream diagnostics;
    EXPECT_FALSE(fetch_update_document(url, diagnostics).has_value()) << url;
    const std::string line = diagnostics.str();
    EXPECT_TRUE(line.starts_with("KORVANE_UPDATE_CHECK_DEGRADED error=")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
}

TEST(EndpointToAsk, OnlyTheBuildsOwnEndpointGivesWayToTheStandIn) {
  const std::string built(open_nap_settings::kDefaultUpdateCheckEndpoint);
  const std::string fake = "https://127.0.0.1:9/api/v1/check";
  const std::string saved = "https://updates.example.org/check";
  struct Case {
    std::string stored;
    std::optional<std::string> stand_in;
    std::string asked;
  };
  const Case cases[] = {
      {built, fake, fake},
      {built, std::nullopt, built},
      // What the operator saved is asked as saved, a loopback fake of a test included.
      {saved, fake, saved},
      {saved, std::nullopt, saved},
      // The default with a trailing "/" is another endpoint.
      {built + "/", fake, built + "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoint_to_ask(c.stored, c.stand_in), c.asked) << c.stored;
}

}  // namespace
}  // namespace korvane::update_check
