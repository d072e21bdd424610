// Stored-text tables: installing, lookups that prefer them, and rendering fallbacks.

#include <gtest/gtest.h>

#include "protocol/text/catalog.hpp"

namespace korvane::protocol_text {
namespace {

// The current table is process-wide: every test starts and ends with none.
class StoredTexts : public ::testing::Test {
 protected:
  void SetUp() override { swap_protocol_text_table(nullptr); }
  void TearDown() override { swap_protocol_text_table(nullptr); }
};

TEST_F(StoredTexts, WithoutATableLookupsAnswerTheBuiltInTexts) {
  EXPECT_EQ(lookup_protocol_text(Key::INVITE_ALIAS, ProtocolLocale::En), "");
  EXPECT_EQ(lookup_protocol_text(Key::INVITE_ALIAS, ProtocolLocale::JaJp), "招待");
  EXPECT_EQ(lookup_protocol_text(Key::NO_SUCH_CHANNEL, ProtocolLocale::En), "no such channel");
}

TEST_F(StoredTexts, AStoredTextWinsInBothLocales) {
  const ProtocolTextMap map = {{{"Channels", "NO_SUCH_CHANNEL"}, "pas de canal"},
                               {{"Main", "TRAP_PORT"}, ""}};
  EXPECT_EQ(install_protocol_texts(map), 2u);
  EXPECT_EQ(lookup_protocol_text(Key::NO_SUCH_CHANNEL, ProtocolLocale::En), "pas de canal");
  EXPECT_EQ(lookup_protocol_text(Key::NO_SUCH_CHANNEL, ProtocolLocale::JaJp), "pas de canal");
  EXPECT_EQ(lookup_protocol_text(Key::TRAP_PORT, ProtocolLocale::En), "");
  EXPECT_EQ(lookup_protocol_text(Key::INVALID_CHANNEL, ProtocolLocale::En),
            "Invalid channel name.");
}

TEST_F(StoredTexts, EntriesThatNameNoKeyAreIgnored) {
  const ProtocolTextMap map = {{{"Main", "NO_SUCH_KEY"}, "x"},
                               {{"Main", "CHANNEL_HELP_1"}, "wrong section"},
                               {{"Management", "settings.title"}, "y"}};
  EXPECT_EQ(install_protocol_texts(map), 0u);
  EXPECT_EQ(lookup_protocol_text(Key::CHANNEL_HELP_1, ProtocolLocale::En), "{version} help.");
}

TEST_F(StoredTexts, ClearingTheTableRestoresTheBuiltInTexts) {
  install_protocol_texts({{{"Channels", "CHANNEL_FULL"}, "full"}});
  swap_protocol_text_table(nullptr);
  EXPECT_EQ(lookup_protocol_text(Key::CHANNEL_FULL, ProtocolLocale::En), "Channel is full");
}

TEST_F(StoredTexts, TextsOfAReplacedTableStayValid) {
  install_protocol_texts({{{"Channels", "CHANNEL_FULL"}, std::string(200, 'a')}});
  const std::string_view first = lookup_protocol_text(Key::CHANNEL_FULL, ProtocolLocale::En);
  install_protocol_texts({{{"Channels", "CHANNEL_FULL"}, std::string(200, 'b')}});
  EXPECT_EQ(first, std::string(200, 'a'));
  EXPECT_EQ(lookup_protocol_text(Key::CHANNEL_FULL, ProtocolLocale::En), std::string(200, 'b'));
}

TEST_F(StoredTexts, RenderingFallsBackToTheBuiltInText) {
  install_protocol_texts({{{"Users", "USER_IP_REPORT"}, "address of {name}"}});
  // The stored text lost {ip}: the built-in text is filled instead.
  EXPECT_EQ(render_protocol_text(Key::USER_IP_REPORT, ProtocolLocale::En,
                                 {{"name", "bob"}, {"ip", "1.2.3.4"}}),
            "IP for bob is 1.2.3.4");
  // Arguments that fit the stored text are used with it, whatever the locale.
  EXPECT_EQ(render_protocol_text(Key::USER_IP_REPORT, ProtocolLocale::JaJp, {{"name", "bob"}}),
            "address of bob");
  // Arguments that fit neither give the raw built-in text.
  EXPECT_EQ(render_protocol_text(Key::USER_IP_REPORT, ProtocolLocale::En, {{"who", "bob"}}),
            "IP for {name} is {ip}");
}

TEST_F(StoredTexts, RenderingFillsTheLocaleText) {
  EXPECT_EQ(render_protocol_text(Key::BAN_DURATION_MINUTES, ProtocolLocale::En,
                                 {{"minutes", "0"}, {"seconds", "59"}}),
            "0h 0m 59s");
  EXPECT_EQ(render_protocol_text(Key::BAN_DURATION_MINUTES, ProtocolLocale::JaJp,
                                 {{"minutes", "0"}, {"seconds", "59"}}),
            "0分, 59秒");
}

}  // namespace
}  // namespace korvane::protocol_text
