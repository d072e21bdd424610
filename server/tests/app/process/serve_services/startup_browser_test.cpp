// The start-up browser: its URL, the setting, and a failing opener.

#include "app/process/serve_services/startup_browser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvane::lib {
namespace {

struct FakeOpener final : BrowserOpener {
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  std::expected<void, std::string> open(const std::string& url) override {
    opened.push_back(url);
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

SocketAddress address(std::string_view text) { return *parse_socket_address(text); }

TEST(StartupBrowser, TheUrlPointsAtAReachableAddress) {
  EXPECT_EQ(startup_browser_url(address("0.0.0.0:38080")), "http://127.0.0.1:38080/");
  EXPECT_EQ(startup_browser_url(address("[::]:38080")), "http://[::1]:38080/");
  EXPECT_EQ(startup_browser_url(address("192.0.2.10:8080")), "http://192.0.2.10:8080/");
  SocketAddress scoped = address("[fe80::1]:38080");
  scoped.scope_id = 2;
  EXPECT_EQ(startup_browser_url(scoped), "http://[fe80::1%2]:38080/");
}

TEST(StartupBrowser, OpensOnlyWhenEnabledAndReportsAFailure) {
  FakeOpener opener;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(open_startup_browser(opener, false, address("127.0.0.1:38080")));
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(open_startup_browser(opener, true, address("127.0.0.1:38080")));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"http://127.0.0.1:38080/"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  opener.failure = "No such file or directory (os error 2)";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(open_startup_browser(opener, true, address("127.0.0.1:38080")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_STARTUP_BROWSER_DEGRADED error=No such file or directory (os error 2)\n");
}

TEST(StartupBrowser, XdgOpenThatCannotBeFoundIsReported) {
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent-korvane-bin", 1);
  XdgOpenBrowser opener;
  ::testing::internal::CaptureStderr();
  const bool opened = open_startup_browser(opener, true, address("127.0.0.1:38080"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(opened);
  EXPECT_EQ(err, "KORVANE_STARTUP_BROWSER_DEGRADED error=No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace korvane::lib
