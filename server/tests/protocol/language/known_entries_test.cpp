// The known entries and the console catalogs.

#include "protocol/language/known_entries.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvane::protocol_language {
namespace {

TEST(KnownEntries, OneEntryPerKeyInTwelveSectionsPlusTheConsoleTexts) {
  const EmbeddedConsoleCatalog sources[] = {
      {"en", R"({"settings.protocolLanguage.title":"Protocol language","a.b":"x"})"},
      {"ja", R"({"settings.protocolLanguage.title":"\u30d7\u30ed\u30c8\u30b3\u30eb"})"},
  };
  const auto entries = collect_protocol_text_entries(parse_console_text_catalogs(sources));
  ASSERT_EQ(entries.size(), protocol_text::KEY_COUNT + 2);

  std::set<std::string> sections;
  std::vector<std::string> order;
  for (const auto& [name, text] : entries) {
    if (sections.insert(name.first).second) order.push_back(name.first);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Admin", "Channels", "Help", "Log", "Mail", "Main",
                                             "Management", "Registered", "Servers", "Services",
                                             "Share", "Stats", "Users"}));
  EXPECT_EQ(entries.at({"Management", "settings.protocolLanguage.title"}), "Protocol language");
  EXPECT_EQ(entries.at({"Mail", "REISSUE_BODY_6"}),
            "If you did not expect this, contact the server administrator.");
  EXPECT_EQ(entries.at({"Channels", "INVITE_ALIAS"}), "");
}

TEST(ConsoleCatalogs, ARepeatedLocaleReplacesTheEarlierCatalog) {
  const EmbeddedConsoleCatalog sources[] = {
      {"en", R"({"a":"1","b":"2"})"},
      {"en", R"({"c":"3"})"},
  };
  const auto catalogs = parse_console_text_catalogs(sources);
  ASSERT_EQ(catalogs.size(), 1u);
  EXPECT_EQ(catalogs.at("en"), (ConsoleTextCatalog{{"c", "3"}}));
}

TEST(ConsoleCatalogs, EmbeddedCatalogsParse) {
  const auto& catalogs = console_text_catalogs();
  EXPECT_TRUE(catalogs.contains("en"));
  EXPECT_TRUE(catalogs.contains("ja"));
  EXPECT_EQ(&catalogs, &console_text_catalogs());
}

}  // namespace
}  // namespace korvane::protocol_language
