// The console's texts for the server's own keys: a registered language's text when it fills,
// else the English catalogs, never failing.

#include "state/observability/ui_language/console_ui_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace korvane::ui_language {
namespace {

TEST(ConsoleUiTextTest, ARegisteredLanguageFirstThenEnglish) {
  const auto key = UiTextKey::ProtocolLanguageTemplateHeader;
  const Placeholders placeholders{{"count", "3"}, {"extension", "lng"}, {"directory", "languages"}, {"slot", "{name}"}};
  register_ui_language("xx", UiLanguagePack{std::make_shared<const std::map<std::string, std::string, std::less<>>>(
                                 std::map<std::string, std::string, std::less<>>{
                                     {"protocolLanguage.templateHeader", "{count} {slot}.{extension} {directory}"}})});
  EXPECT_EQ(console_ui_text("xx", key, placeholders), "3 {name}.lng languages");
  // A text whose placeholders differ is not used.
  register_ui_language("yy", UiLanguagePack{std::make_shared<const std::map<std::string, std::string, std::less<>>>(
                                 std::map<std::string, std::string, std::less<>>{
                                     {"protocolLanguage.templateHeader", "{count} only"}})});
  const std::string english = console_ui_text("en", key, placeholders);
  EXPECT_EQ(console_ui_text("yy", key, placeholders), english);
  EXPECT_EQ(console_ui_text("zz", key, placeholders), english);
  EXPECT_NE(english.find("3"), std::string::npos) << english;
  register_ui_language("xx", std::nullopt);
  register_ui_language("yy", std::nullopt);
}

}  // namespace
}  // namespace korvane::ui_language
