// Which path the console fallback serves, with which headers and cache rule, and what the
// server reads of the embedded catalogs.

#include "admin/console/console_assets/console_assets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/console/console_assets/console_catalogs.hpp"

namespace korvane::admin_console_assets {
namespace {

std::string first_asset_with(std::string_view extension) {
  for (const auto& file : console_files::console_files()) {
    if (file.path.starts_with("/assets/") && file.path.ends_with(extension)) return std::string(file.path);
  }
  return {};
}

TEST(ConsoleAssetPaths, ResolveByTheTable) {
  const std::string script = first_asset_with(".js");
  const std::string sheet = first_asset_with(".css");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(sheet.empty());
  struct Case {
    std::string path;
    AssetLookupKind kind;
    std::string_view cache;
  };
  const std::vector<Case> cases = {
      {"/", AssetLookupKind::ConsoleRoute, kRevalidateCache},
      {"/index.html", AssetLookupKind::TableAsset, kRevalidateCache},
      {script, AssetLookupKind::TableAsset, kImmutableCache},
      {sheet, AssetLookupKind::TableAsset, kImmutableCache},
      {"/admin/", AssetLookupKind::ConsoleRoute, kRevalidateCache},
      {"/admin/users/online", AssetLookupKind::ConsoleRoute, kRevalidateCache},
      {"/admin/users/online/", AssetLookupKind::ConsoleRoute, kRevalidateCache},
      {"/admin/settings", AssetLookupKind::ConsoleRoute, kRevalidateCache},
      {"/api", AssetLookupKind::ApiPath, {}},
      {"/api/v1/unknown", AssetLookupKind::ApiPath, {}},
      {"", AssetLookupKind::Rejected, {}},
      {"index.html", AssetLookupKind::Rejected, {}},
      {"/INDEX.HTML", AssetLookupKind::Rejected, {}},
      {"/admin/x.js", AssetLookupKind::Rejected, {}},
      {"/admin/users/online.js", AssetLookupKind::Rejected, {}},
      {"/admin/../index.html", AssetLookupKind::Rejected, {}},
      {"/admin/./users", AssetLookupKind::Rejected, {}},
      {"/admin/..", AssetLookupKind::Rejected, {}},
      {"/admin/%2e%2e/index.html", AssetLookupKind::Rejected, {}},
      {"/admin/%2E%2E/x", AssetLookupKind::Rejected, {}},
      {"/admin%2fusers", AssetLookupKind::Rejected, {}},
      {"/admin/%5Cusers", AssetLookupKind::Rejected, {}},
      {"//index.html", AssetLookupKind::Rejected, {}},
      {"/admin//users", AssetLookupKind::Rejected, {}},
      {"/index.html?x=1", AssetLookupKind::Rejected, {}},
      {"/admin/users#top", AssetLookupKind::Rejected, {}},
      {"/admin\\users", AssetLookupKind::Rejected, {}},
      {"/assets/unknown.0000000000000000.js", AssetLookupKind::Rejected, {}},
      {"/favicon.ico", AssetLookupKind::Rejected, {}},
  };
  for (const Case& c : cases) {
    const AssetLookup lookup = resolve_console_asset(c.path);
    EXPECT_EQ(lookup.kind, c.kind) << c.path;
    const bool found = c.kind == AssetLookupKind::TableAsset || c.kind == AssetLookupKind::ConsoleRoute;
    EXPECT_EQ(lookup.found(), found) << c.path;
    if (found) {
      EXPECT_EQ(lookup.cache_control, c.cache) << c.path;
    }
  }
  // A console route serves the page itself.
  EXPECT_EQ(resolve_console_asset("/admin/users/online").file->path, "/index.html");
}

TEST(ConsoleAssetPaths, EveryReplyCarriesTheFixedHeadersInOrder) {
  for (const auto& file : console_files::console_files()) {
    const AssetLookup lookup = resolve_console_asset(file.path);
    ASSERT_TRUE(lookup.found()) << file.path;
    const admin_http::AdminResponse reply = asset_response(lookup);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, file.body) << file.path;
    std::vector<std::pair<std::string, std::string>> expected = {
        {"content-type", std::string(file.content_type)},
        {"cache-control", std::string(file.path == "/index.html" ? kRevalidateCache : kImmutableCache)},
        {"content-security-policy",
         "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'"},
        {"x-content-type-options", "nosniff"},
        {"referrer-policy", "no-referrer"},
    };
    EXPECT_EQ(reply.headers.fields, expected) << file.path;
  }
}

TEST(ConsoleAssetPaths, TheResolverAnswersFoundPathsOnly) {
  const auto resolver = console_asset_resolver();
  EXPECT_TRUE(resolver("/admin/operations").has_value());
  EXPECT_FALSE(resolver("/api/v1/status").has_value());
  EXPECT_FALSE(resolver("/admin/x.js").has_value());
  const admin_http::AdminResponse missing = admin_base_router::console_fallback_reply(resolver, "/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not_found"})");
  EXPECT_EQ(not_found_response().body, missing.body);
}

TEST(ConsoleAssetPaths, ThePageNamesItsHashedScriptAndStylesheet) {
  const auto* page = resolve_console_asset("/index.html").file;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->body.find("asset:"), std::string_view::npos);
  for (const auto& file : console_files::console_files()) {
    EXPECT_EQ(file.body.find("\"asset:"), std::string_view::npos) << file.path;
  }
  EXPECT_NE(page->body.find("<div id=\"app\"></div>"), std::string_view::npos);
  const auto script_at = page->body.find("src=\"/assets/app.");
  const auto sheet_at = page->body.find("href=\"/assets/console.");
  ASSERT_NE(script_at, std::string_view::npos);
  ASSERT_NE(sheet_at, std::string_view::npos);
  // The names the page uses are rows of the table.
  const auto name_at = [&](std::size_t at) {
    const auto start = page->body.find('/', at);
    return page->body.substr(start, page->body.find('"', start) - start);
  };
  EXPECT_TRUE(resolve_console_asset(name_at(script_at)).found());
  EXPECT_TRUE(resolve_console_asset(name_at(sheet_at)).found());
}

TEST(ConsoleCatalogs, TheServerKeysHaveTextsInBothLanguages) {
  const auto& catalogs = console_catalogs();
  ASSERT_TRUE(catalogs.contains("en"));
  ASSERT_TRUE(catalogs.contains("ja"));
  EXPECT_EQ(catalogs.at("en").size(), catalogs.at("ja").size());
  for (std::size_t i = 0; i < ui_language::kUiTextKeyCount; ++i) {
    const auto key = static_cast<ServerTextKey>(i);
    const std::string name(ui_language::ui_text_key_name(key));
    EXPECT_TRUE(catalogs.at("en").contains(name)) << name;
    EXPECT_TRUE(catalogs.at("ja").contains(name)) << name;
  }
  EXPECT_EQ(console_text_for_language("en", ServerTextKey::LocaleNativeName), "English");
  EXPECT_EQ(console_text_for_language("ja", ServerTextKey::LocaleNativeName), "日本語");
  EXPECT_EQ(english_console_catalog(), catalogs.at("en"));
}

TEST(ConsoleCatalogs, ACustomLanguageFallsBackToEnglishWhereItHasNoText) {
  auto texts = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  (*texts)["locale.nativeName"] = "Esperanto";
  ui_language::register_ui_language("eo-console-test", ui_language::UiLanguagePack{texts});
  EXPECT_EQ(console_text_for_language("eo-console-test", ServerTextKey::LocaleNativeName), "Esperanto");
  EXPECT_EQ(console_text_for_language("eo-console-test", ServerTextKey::TrayExit), "Exit");
  EXPECT_EQ(console_text_for_language("not-loaded", ServerTextKey::TrayExit), "Exit");
  ui_language::register_ui_language("eo-console-test", std::nullopt);
}

}  // namespace
}  // namespace korvane::admin_console_assets
