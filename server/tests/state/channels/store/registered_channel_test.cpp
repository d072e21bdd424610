#include "state/channels/store/registered_channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "state/channels/store/channel_name.hpp"

namespace korvane::channel {
namespace {

using accounts::UserNameMode;
using protocol_text::ProtocolLocale;

TEST(ChannelName, KeysFoldOnlyAsciiAndRefuseBadNames) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  const std::string eleven_kana = [] {
    std::string s;
    for (int i = 0; i < 11; ++i) s += "\xe3\x81\x82";  // 33 bytes, 11 characters
    return s;
  }();
  const std::vector<Case> cases = {
      {"#Lobby", "#lobby"},
      {"\xc3\x84" "BC", "\xc3\x84" "bc"},  // only ASCII letters fold
      {std::string(32, 'Q'), std::string(32, 'q')},
      {std::string(33, 'q'), std::nullopt},
      {eleven_kana, std::nullopt},
      {"a b\tc", "a b\tc"},
      {"a\rb", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_key(c.name), c.key) << c.name;
  const auto refused = normalize_channel_name("bad\nname");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ChannelStoreErrorKind::InvalidChannel);
  EXPECT_EQ(refused.error().refused_text(), "bad\nname");
  EXPECT_EQ(refused.error().message(), "invalid channel");
}

TEST(RegisteredChannel, ConstructorsCheckNameAndLimit) {
  EXPECT_FALSE(new_registered_channel(std::string(33, 'a'), "", false, 1, 100));
  EXPECT_FALSE(new_registered_channel("", "", false, 1, 100));
  EXPECT_FALSE(new_registered_channel("a\nb", "", false, 1, 100));
  EXPECT_FALSE(new_registered_channel("#ok", "", false, 1, 1));
  const auto smallest = new_registered_channel(std::string(32, 'a'), "", false, 1, 2);
  ASSERT_TRUE(smallest);
  EXPECT_FALSE(smallest->is_topic_changeable);
  EXPECT_TRUE(new_registered_channel("#ok", "hi", true, 3, 50)->is_topic_changeable);

  const auto defaults = default_registered_channel("#Tea", ProtocolLocale::En);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->topic, "Welcome to the #Tea channel.");
  EXPECT_FALSE(defaults->is_topic_changeable);
  EXPECT_EQ(defaults->min_level, 1);
  EXPECT_EQ(defaults->member_limit, 100);
}

TEST(RegisteredChannel, FillDefaultsOnlyFillsEmptyTexts) {
  RegisteredChannel record = *new_registered_channel("#Tea", "", false, 1, 100);
  const auto filled = fill_registered_channel_defaults(record, ProtocolLocale::En);
  EXPECT_EQ(filled.topic, "Welcome to the #Tea channel.");
  EXPECT_EQ(filled.motd,
            "; \n; this is motd for channel #Tea\n; format is same as in 'motd' file.\n"
            "; double-quotes are not allowed here\n; \nWelcome to the #Tea channel.\n"
            "Type \">help\" for list of built-in commands.");
  EXPECT_FALSE(filled.is_topic_changeable);
  record.topic = "mine";
  record.motd = "own";
  const auto kept = fill_registered_channel_defaults(record, ProtocolLocale::En);
  EXPECT_EQ(kept.topic, "mine");
  EXPECT_EQ(kept.motd, "own");
}

TEST(RegisteredChannel, CleanChannelName) {
  const std::string thirty_one(31, 'x');
  struct Case {
    std::string input;
    std::optional<std::string> cleaned;
  };
  const std::vector<Case> cases = {
      {"  lobby  ", "lobby"},
      {"#lobby", "#lobby"},
      {"7up", "7up"},
      {"+chat", "#+chat"},
      {"\xe3\x81\x82", "#\xe3\x81\x82"},  // begins with a Japanese character
      {"my \"chat\" room", "mychatroom"},
      {"\x7f" "a\x7f" "b\tc", "abc"},  // DEL counts as a control byte
      {"    ", std::nullopt},
      {"#a#b", std::nullopt},
      {std::string(33, 'a'), std::nullopt},
      {"+" + thirty_one, "#+" + std::string(30, 'x')},  // 32 bytes with a symbol first
      // The 31st byte starts a two-byte character: "#" + the first 30 bytes.
      {"+" + std::string(29, 'x') + "\xe3\x81\x82", "#+" + std::string(29, 'x')},
      {"\xf0\x9f\x98\x80", std::nullopt},  // no CP932 form
  };
  for (const auto& c : cases) {
    const auto cleaned = clean_channel_name(c.input);
    EXPECT_EQ(cleaned ? std::optional(*cleaned) : std::nullopt, c.cleaned) << c.input;
  }
  EXPECT_FALSE(new_clean_registered_channel("#ok", "\xf0\x9f\x98\x80", false, 1, 10));
  EXPECT_EQ(new_clean_registered_channel(" +x ", "t", false, 1, 10)->name, "#+x");
}

TEST(RegisteredChannel, NameListsAndPrefix) {
  const auto base = *new_registered_channel("#a", "", false, 1, 100);
  EXPECT_FALSE(with_voices(base, {"Alice", "alice"}, UserNameMode::Ascii));
  EXPECT_FALSE(with_operators(base, {"bad name"}, UserNameMode::Ascii));
  const auto voiced = with_voices(base, {"Alice", "Bob"}, UserNameMode::Ascii);
  ASSERT_TRUE(voiced);
  EXPECT_EQ(voiced->voices, (std::vector<std::string>{"Alice", "Bob"}));
  EXPECT_TRUE(name_list_contains_folded(voiced->voices, "alice"));
  EXPECT_FALSE(name_list_contains_folded({}, "alice"));
  EXPECT_EQ(hash_prefixed_channel_name("", true), "#");
  EXPECT_EQ(hash_prefixed_channel_name("#x", true), "#x");
  EXPECT_EQ(hash_prefixed_channel_name("x", false), "x");
}

TEST(RegisteredChannel, StoredOperatorsKeepFirstSpellingAndAnyNameRule) {
  testing::internal::CaptureStderr();
  const auto kept = filter_stored_channel_operators(
      {"Alice", "\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86", "ALICE", "", "a\nb"}, "#c");
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept, (std::vector<std::string>{"Alice", "\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86"}));
  EXPECT_EQ(lines,
            "KORVANE_CHANNEL_OPERATORS_DEGRADED channel=#c reason=invalid-entry\n"
            "KORVANE_CHANNEL_OPERATORS_DEGRADED channel=#c reason=invalid-entry\n"
            "KORVANE_CHANNEL_OPERATORS_DEGRADED channel=#c reason=invalid-entry\n");
}

}  // namespace
}  // namespace korvane::channel
