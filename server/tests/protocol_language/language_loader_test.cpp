// Reading, checking and installing protocol language files.

#include "protocol_language/language_loader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language_test_support.hpp"
#include "protocol_language/known_entries.hpp"

namespace korvane::protocol_language {
namespace {

using protocol_text::Key;
using protocol_text::lookup_protocol_text;
using protocol_text::ProtocolLocale;

class LanguageLoader : public ::testing::Test {
 protected:
  void SetUp() override { protocol_text::swap_protocol_text_table(nullptr); }
  void TearDown() override { protocol_text::swap_protocol_text_table(nullptr); }

  void load(std::string_view name) {
    load_protocol_language(root.path(), name,
                           [this](std::string_view line) { lines.emplace_back(line); });
  }

  testing::TempDataRoot root;
  std::vector<std::string> lines;
};

TEST_F(LanguageLoader, ParsesSectionsCommentsAndEntries) {
  const std::string text =
      "\xEF\xBB\xBF# comment\r\n"
      "NO_SUCH_CHANNEL=before any section\n"
      "[ Channels ]\r\n"
      "; another comment\n"
      "  NO_SUCH_CHANNEL = pas de canal  \r\n"
      "no equals sign\n"
      "=no variable\n"
      "\n"
      "[Users]\n"
      "USER_IP_REPORT=IP de {name}: {ip}\n"
      "WHOIS_UNKNOWN=inconnu\n"
      "NOT_A_KEY=x\n"
      "[Main]\n"
      "CHANNEL_FULL=wrong section\n"
      "TRAP_PORT=a=b\n";
  const LoadedLanguage loaded = parse_protocol_language_text(text, collect_protocol_text_entries());
  EXPECT_EQ(loaded.accepted,
            (protocol_text::ProtocolTextMap{{{"Channels", "NO_SUCH_CHANNEL"}, "pas de canal"},
                                            {{"Main", "TRAP_PORT"}, "a=b"},
                                            {{"Users", "USER_IP_REPORT"}, "IP de {name}: {ip}"}}));
  EXPECT_EQ(loaded.rejected, (std::vector<RejectedEntry>{
                                 {"Users", "WHOIS_UNKNOWN", RejectReason::PlaceholderMismatch},
                                 {"Users", "NOT_A_KEY", RejectReason::UnknownKey},
                                 {"Main", "CHANNEL_FULL", RejectReason::UnknownKey}}));
}

TEST_F(LanguageLoader, InstallsTheAcceptedTextsAndReportsTheRest) {
  root.write_language("french", "[Channels]\nNO_SUCH_CHANNEL=pas de canal\n[Main]\nBOGUS=1\n");
  load(" french ");
  EXPECT_EQ(lookup_protocol_text(Key::NO_SUCH_CHANNEL, ProtocolLocale::JaJp), "pas de canal");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KORVANE_PROTOCOL_LANGUAGE installed=1",
                       "KORVANE_PROTOCOL_LANGUAGE_SKIPPED section=Main variable=BOGUS "
                       "reason=unknown_key"}));
}

TEST_F(LanguageLoader, UnusableFilesClearTheTexts) {
  root.write_language("french", "[Channels]\nNO_SUCH_CHANNEL=pas de canal\n");
  root.write_language("huge", "[Main]\n" + std::string(MAX_LANGUAGE_FILE_BYTES, '#'));
  root.write_language("latin1", "[Channels]\nNO_SUCH_CHANNEL=caf\xE9\n");
  for (const std::string_view name : {"missing", "../languages/french", "huge", "latin1"}) {
    load("french");
    lines.clear();
    load(name);
    EXPECT_EQ(lookup_protocol_text(Key::NO_SUCH_CHANNEL, ProtocolLocale::En), "no such channel")
        << name;
    EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_PROTOCOL_LANGUAGE result=not_found"}))
        << name;
  }
}

TEST_F(LanguageLoader, AnEmptyNameClearsTheTextsSilently) {
  root.write_language("french", "[Channels]\nNO_SUCH_CHANNEL=pas de canal\n");
  load("french");
  lines.clear();
  load("   ");
  EXPECT_EQ(lookup_protocol_text(Key::NO_SUCH_CHANNEL, ProtocolLocale::En), "no such channel");
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(std::holds_alternative<LanguageNotConfigured>(
      read_protocol_language_file(root.path(), "", collect_protocol_text_entries())));
}

}  // namespace
}  // namespace korvane::protocol_language
