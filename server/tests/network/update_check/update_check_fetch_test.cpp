#include "network/update_check/update_check_fetch.hpp"

#include <sstream>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvane::update_check
