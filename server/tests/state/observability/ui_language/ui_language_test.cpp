// The language of the server's own texts: the environment's locale, the override and the pack
// registry, placeholder filling and the lookup's fallbacks.

#include "state/observability/ui_language/ui_language.hpp"

#include <gtest/gtest.h>

#include <map>

namespace korvane::ui_language {
namespace {

TEST(UiLanguage, TheEnvironmentsLocale) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
      {{{"LANG", "JA_jp"}}, "ja"},
      {{{"LANG", "jav"}}, "en"},
      {{{"LANG", "ja@euro"}}, "ja"},
      {{{"LANG", " ja-JP "}}, "ja"},
      {{{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, "en"},       // the first usable variable wins
      {{{"LC_ALL", ".UTF-8"}, {"LANG", "ja_JP"}}, "en"},        // its empty part is taken, not skipped
      {{{"LC_ALL", ""}, {"LANG", "ja"}}, "ja"},                 // an empty variable is skipped
      {{{"LC_MESSAGES", "ja_JP"}, {"LANG", "en_US"}}, "ja"},
      {{}, "en"},
  };
  for (const Case& c : cases) {
    const auto read = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(locale_from_environment(read), c.expected) << ::testing::PrintToString(c.variables);
  }
}

TEST(UiLanguage, TheOverrideTakesBuiltInOrRegisteredCodesOnly) {
  const std::string from_environment = detect_process_locale();
  set_process_locale("fr");  // no "fr" pack: nothing changes
  EXPECT_EQ(detect_process_locale(), from_environment);
  auto catalog = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  (*catalog)["locale.nativeName"] = "Français";
  register_ui_language("fr", UiLanguagePack{catalog});
  set_process_locale("fr");
  EXPECT_EQ(detect_process_locale(), "fr");
  // A copy handed out stays valid after its pack is removed.
  const auto held = find_ui_language("fr");
  register_ui_language("fr", std::nullopt);
  EXPECT_FALSE(find_ui_language("fr"));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->catalog->at("locale.nativeName"), "Français");
  set_process_locale("en");
  EXPECT_EQ(detect_process_locale(), "en");
  EXPECT_FALSE(find_ui_language("FR"));  // codes are compared exactly
}

TEST(UiLanguage, PlaceholdersMustBeExactlyTheGivenOnes) {
  struct Case {
    std::string_view text;
    Placeholders given;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"{a} and {b}, {a}", {{"a", "1"}, {"b", "{x}"}}, "1 and {x}, 1"},
      {"none", {}, "none"},
      {"{a}", {}, std::nullopt},
      {"{a}", {{"a", "1"}, {"b", "2"}}, std::nullopt},
      {"{a}", {{"a", "1"}, {"a", "2"}}, std::nullopt},  // the given names repeat
      {"{} {a b} {{a}}", {{"a", "1"}}, "{} {a b} {1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_template_placeholders(c.text, c.given), c.expected) << c.text;
}

TEST(UiLanguage, TheLookupFallsBackToEnglishThenToTheKeyName) {
  const Placeholders header = {{"count", "3"}, {"extension", "lng"}, {"directory", "languages"}, {"slot", "{name}"}};
  EXPECT_EQ(localized_ui_text("en", UiTextKey::ProtocolLanguageTemplateHeader, header),
            "# Protocol language template (3 texts). Save it as {name}.lng in the languages folder.");
  EXPECT_NE(localized_ui_text("ja", UiTextKey::ProtocolLanguageTemplateHeader, header).find("{name}.lng"),
            std::string::npos);
  EXPECT_EQ(localized_ui_text("ja", UiTextKey::LocaleNativeName, {}), "日本語");

  // A pack whose text drops a placeholder gives the English text; when English does not fit
  // the placeholders either, the key's name.
  auto catalog = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  (*catalog)["protocolLanguage.templateHeader"] = "# {count} {extension} {directory}";
  (*catalog)["tray.exit"] = "Sortir";
  register_ui_language("xx", UiLanguagePack{catalog});
  EXPECT_EQ(localized_ui_text("xx", UiTextKey::ProtocolLanguageTemplateHeader, header),
            localized_ui_text("en", UiTextKey::ProtocolLanguageTemplateHeader, header));
  EXPECT_EQ(localized_ui_text("xx", UiTextKey::TrayExit, {}), "Sortir");
  EXPECT_EQ(localized_ui_text("xx", UiTextKey::TrayOpenAdmin, {}), "Open the admin console");  // not in the pack
  EXPECT_EQ(localized_ui_text("xx", UiTextKey::ProtocolLanguageTemplateHeader, {{"count", "3"}}),
            "protocolLanguage.templateHeader");
  register_ui_language("xx", std::nullopt);
  EXPECT_EQ(ui_text_key_name(UiTextKey::TrayDynvaleHaltNoHost), "tray.dynvaleHalt.nohost");
}

}  // namespace
}  // namespace korvane::ui_language
