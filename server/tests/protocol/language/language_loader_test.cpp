// Reading, checking and installing protocol language files.

#include "protocol/language/language_loader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language_test_support.hpp"
#include "protocol/language/known_entries.hpp"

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
  // Judged in section, then variable order, not in file order.
  EXPECT_EQ(loaded.rejected, (std::vector<RejectedEntry>{
                                 {"Main", "CHANNEL_FULL", RejectReason::UnknownKey},
                                 {"Users", "NOT_A_KEY", RejectReason::UnknownKey},
                                 {"Users", "WHOIS_UNKNOWN", RejectReason::PlaceholderMismatch}}));
}

TEST_F(LanguageLoader, TheFirstValueOfAnEntryCountsAndLaterOnesAreDroppedSilently) {
  const std::string text =
      "[Channels]\n"
      "NO_SUCH_CHANNEL=first\n"
      "NO_SUCH_CHANNEL=second\n"
      "[Users]\n"
      "USER_IP_REPORT={ip} {name}\n"
      "USER_IP_REPORT=dropped {nick}\n"
      "[Channels]\n"
      "NO_SUCH_CHANNEL=third\n";
  const LoadedLanguage loaded = parse_protocol_language_text(text, collect_protocol_text_entries());
  EXPECT_EQ(loaded.accepted, (protocol_text::ProtocolTextMap{{{"Channels", "NO_SUCH_CHANNEL"}, "first"},
                                                             {{"Users", "USER_IP_REPORT"}, "{ip} {name}"}}));
  EXPECT_TRUE(loaded.rejected.empty());
}

TEST_F(LanguageLoader, AnEmptyHeaderEndsTheSectionUntilTheNextNamedOne) {
  const std::string text =
      "[Channels]\n"
      "NO_SUCH_CHANNEL=kept\n"
      "[ ]\n"
      "CHANNEL_FULL=ignored\n"
      "NOT_A_KEY=ignored too\n"
      "[Main]\n"
      "TRAP_PORT=again\n";
  const LoadedLanguage loaded = parse_protocol_language_text(text, collect_protocol_text_entries());
  EXPECT_EQ(loaded.accepted, (protocol_text::ProtocolTextMap{{{"Channels", "NO_SUCH_CHANNEL"}, "kept"},
                                                             {{"Main", "TRAP_PORT"}, "again"}}));
  EXPECT_TRUE(loaded.rejected.empty());
}

TEST_F(LanguageLoader, PlaceholdersCompareAsSets) {
  const auto known = collect_protocol_text_entries();
  const auto judged = [&known](std::string_view value) {
    const LoadedLanguage loaded =
        parse_protocol_language_text("[Users]\nUSER_IP_REPORT=" + std::string(value) + "\n", known);
    return loaded.accepted.size() == 1;
  };
  EXPECT_TRUE(judged("{ip} then {name} and {ip} again"));
  EXPECT_TRUE(judged("{name}{ip} {} {a{b}"));  // "{}" and "{a{b}" are not placeholders
  EXPECT_FALSE(judged("{name} only"));
  EXPECT_FALSE(judged("{name} {ip} {extra}"));
}

// A line's ends are trimmed, so an entry that is the built-in text without its spaces at the
// ends gets the built-in text back whole; any other value stays as trimmed.
TEST_F(LanguageLoader, ATemplateLineLeftAsWrittenKeepsTheSpacesAtItsEnds) {
  const auto known = collect_protocol_text_entries();
  struct Case {
    std::string line;
    std::string variable;
    std::string accepted;
  };
  const std::vector<Case> cases = {
      {"PRIVATE_MESSAGE_OFFLINE_PREFIX=user ", "PRIVATE_MESSAGE_OFFLINE_PREFIX", "user "},
      {"PRIVATE_MESSAGE_OFFLINE_SUFFIX= is not online", "PRIVATE_MESSAGE_OFFLINE_SUFFIX", " is not online"},
      {"PRIVATE_MESSAGE_OFFLINE_SUFFIX=   is not online  ", "PRIVATE_MESSAGE_OFFLINE_SUFFIX", " is not online"},
      {"PRIVATE_MESSAGE_OFFLINE_PREFIX= utilisateur ", "PRIVATE_MESSAGE_OFFLINE_PREFIX", "utilisateur"},
      {"WHOIS_OFFLINE= user is not online ", "WHOIS_OFFLINE", "user is not online"},
  };
  for (const auto& c : cases) {
    const LoadedLanguage loaded = parse_protocol_language_text("[Users]\n" + c.line + "\n", known);
    EXPECT_EQ(loaded.accepted, (protocol_text::ProtocolTextMap{{{"Users", c.variable}, c.accepted}})) << c.line;
    EXPECT_TRUE(loaded.rejected.empty()) << c.line;
  }
}

TEST_F(LanguageLoader, AByteOrderMarkAndCrLfParseLikeThePlainFile) {
  const auto known = collect_protocol_text_entries();
  const LoadedLanguage plain = parse_protocol_language_text("[Channels]\nNO_SUCH_CHANNEL=x\n[Main]\nBOGUS=1", known);
  const LoadedLanguage marked =
      parse_protocol_language_text("\xEF\xBB\xBF[Channels]\r\nNO_SUCH_CHANNEL=x\r\n[Main]\r\nBOGUS=1\r\n", known);
  EXPECT_EQ(plain.accepted, marked.accepted);
  EXPECT_EQ(plain.rejected, marked.rejected);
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
  // 1048577 bytes: one past the limit.
  root.write_language("huge", "#" + std::string(MAX_LANGUAGE_FILE_BYTES, '#'));
  root.write_language("latin1", "[Channels]\nNO_SUCH_CHANNEL=caf\xE9\n");
  const std::string long_name(65, 'a');  // one byte over the name limit
  root.write_language(long_name, "[Channels]\nNO_SUCH_CHANNEL=too long a name\n");
  for (const std::string_view name :
       {std::string_view("missing"), std::string_view("../languages/french"), std::string_view("french.lng"),
        std::string_view("huge"), std::string_view("latin1"), std::string_view(long_name)}) {
    load("french");
    lines.clear();
    load(name);
    EXPECT_EQ(lookup_protocol_text(Key::NO_SUCH_CHANNEL, ProtocolLocale::En), "no such channel")
        << name;
    EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_PROTOCOL_LANGUAGE result=not_found"}))
        << name;
  }
}

TEST_F(LanguageLoader, AFileAtTheLimitLoadsAndAnEmptyFileInstallsNothing) {
  root.write_language("full", "[Channels]\nNO_SUCH_CHANNEL=x\n#" +
                                  std::string(MAX_LANGUAGE_FILE_BYTES - 30, '#'));
  load("full");
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_PROTOCOL_LANGUAGE installed=1"}));
  root.write_language("empty", "");
  lines.clear();
  load("empty");
  EXPECT_EQ(lookup_protocol_text(Key::NO_SUCH_CHANNEL, ProtocolLocale::En), "no such channel");
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_PROTOCOL_LANGUAGE installed=0"}));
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
