// The embedded console over the real binary: the page for the console's routes, each asset the
// page and the application name with its headers, and 404 for every path that names none.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace admin_console_end_to_end {

using namespace test_helpers;

constexpr std::string_view kPolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'";

class AdminConsoleEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings&) {}));
    ASSERT_NO_FATAL_FAILURE(serve_console());
  }
  HttpAnswer get(std::string_view path) { return http_request(admin_port, "GET", path); }

  static void expect_console_headers(const HttpAnswer& answer, std::string_view type, std::string_view cache,
                                     std::string_view what) {
    EXPECT_EQ(answer.header("content-type"), std::string(type)) << what;
    EXPECT_EQ(answer.header("cache-control"), std::string(cache)) << what;
    EXPECT_EQ(answer.header("content-security-policy"), std::string(kPolicy)) << what;
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << what;
    EXPECT_EQ(answer.header("referrer-policy"), "no-referrer") << what;
  }

  // Every "/assets/..." name quoted in the text.
  static std::vector<std::string> asset_paths_in(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t at = 0;
    while ((at = text.find("\"/assets/", at)) != std::string_view::npos) {
      const auto end = text.find('"', at + 1);
      paths.emplace_back(text.substr(at + 1, end - at - 1));
      at = end;
    }
    return paths;
  }
};

TEST_F(AdminConsoleEndToEnd, ServesThePageAndItsAssetsWithTheirHeaders) {
  for (const std::string_view path : {"/", "/index.html", "/admin/", "/admin/users/online", "/admin/settings"}) {
    const HttpAnswer page = get(path);
    ASSERT_EQ(page.status, 200) << path;
    expect_console_headers(page, "text/html; charset=utf-8", "no-cache", path);
    EXPECT_NE(page.body.find("<div id=\"app\"></div>"), std::string::npos) << path;
  }
  const HttpAnswer page = get("/admin/users/online");
  const auto from_page = asset_paths_in(page.body);
  // The app script and the stylesheet, and what the sign-in form needs fetched at once beside
  // them: the four modules the app script imports and the formatting module every view imports;
  // the session document is preloaded too. The catalogs (fetched once the language shown is
  // known) and the event client's module are named by the scripts that fetch them when they are
  // first needed.
  ASSERT_EQ(from_page.size(), 7u) << page.body;
  EXPECT_NE(page.body.find(R"(<link rel="preload" as="fetch" crossorigin href="/api/v1/auth/session">)"),
            std::string::npos);
  std::vector<std::string> all = from_page;
  for (const auto& path : from_page) {
    if (!path.ends_with(".js")) continue;
    const HttpAnswer script = get(path);
    for (auto& more : asset_paths_in(script.body)) all.push_back(std::move(more));
  }
  for (const std::string_view later : {"/assets/events.", "/assets/en.", "/assets/ja."}) {
    EXPECT_TRUE(std::ranges::any_of(all, [&](const std::string& path) { return path.starts_with(later); })) << later;
  }
  for (const auto& path : all) {
    const HttpAnswer asset = get(path);
    ASSERT_EQ(asset.status, 200) << path;
    const std::string_view type = path.ends_with(".js")     ? "text/javascript; charset=utf-8"
                                  : path.ends_with(".css")  ? "text/css; charset=utf-8"
                                  : path.ends_with(".json") ? "application/json; charset=utf-8"
                                                            : "font/woff2";
    expect_console_headers(asset, type, "public,max-age=31536000,immutable", path);
  }
}

TEST_F(AdminConsoleEndToEnd, PathsThatNameNoFileAreNotFound) {
  for (const std::string_view path :
       {"/admin/../index.html", "/admin/%2e%2e/index.html", "/admin/%2E/users", "/admin%2Fusers", "//index.html",
        "/admin//users", "/INDEX.HTML", "/admin/x.js", "/admin/users/online.js", "/assets/app.js", "/api",
        "/api/v1/nothing-here", "/favicon.ico"}) {
    const HttpAnswer answer = get(path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body, R"({"error":"not_found"})") << path;
    EXPECT_EQ(answer.header("content-type"), "application/json") << path;
  }
}

}  // namespace admin_console_end_to_end
}  // namespace korvane::end_to_end
