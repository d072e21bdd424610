// Whole-catalog properties and telling built-in texts.

#include "protocol/text/catalog.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvane::protocol_text {
namespace {

struct GroupRange {
  Group group;
  std::size_t first;
  std::size_t last;
};

// Keys are numbered group by group; Admin alone also holds two keys inside Channels.
const GroupRange kGroupRanges[] = {
    {Group::Main, 0, 106},      {Group::Registered, 107, 110}, {Group::Channels, 111, 148},
    {Group::Admin, 149, 150},   {Group::Channels, 151, 178},   {Group::Users, 179, 205},
    {Group::Servers, 206, 247}, {Group::Share, 248, 265},      {Group::Admin, 266, 302},
    {Group::Stats, 303, 321},   {Group::Help, 322, 442},       {Group::Services, 443, 529},
    {Group::Log, 530, 531},     {Group::Mail, 532, 538},       {Group::Services, 539, 539},
    {Group::Servers, 540, 540},
};

TEST(ProtocolTextCatalog, KeysAreContiguousAndListedOnceInOrder) {
  ASSERT_EQ(ALL_KEYS.size(), 541u);
  for (std::size_t i = 0; i < ALL_KEYS.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(ALL_KEYS[i]), i);
    EXPECT_EQ(key_slot(ALL_KEYS[i]), i);
  }
  EXPECT_EQ(protocol_text_key_name(Key::REISSUE_BODY_6), "REISSUE_BODY_6");
  EXPECT_EQ(static_cast<int>(Key::REISSUE_BODY_6), 538);
  EXPECT_EQ(static_cast<int>(Key::MSGSERV_STORE_REFUSED), 539);
  EXPECT_EQ(static_cast<int>(Key::SERVER_LINK_RENAMED), 540);
}

TEST(ProtocolTextCatalog, NamesAreUniqueUpperCaseWords) {
  std::set<std::string_view> names;
  for (const Key key : ALL_KEYS) {
    const std::string_view name = protocol_text_key_name(key);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
              std::string_view::npos)
        << name;
  }
}

TEST(ProtocolTextCatalog, EveryKeyIsInItsGroupRange) {
  std::size_t covered = 0;
  for (const GroupRange& range : kGroupRanges) {
    for (std::size_t n = range.first; n <= range.last; ++n) {
      const Key key = ALL_KEYS[n];
      EXPECT_EQ(protocol_text_group_of(key), range.group) << protocol_text_key_name(key);
      EXPECT_EQ(protocol_text_group(key), group_name(range.group));
      ++covered;
    }
  }
  EXPECT_EQ(covered, KEY_COUNT);
}

TEST(ProtocolTextCatalog, BothLanguagesCarryTheSamePlaceholders) {
  std::size_t with_placeholders = 0;
  for (const Key key : ALL_KEYS) {
    const auto english = protocol_text_placeholders(protocol_text_catalog(key, ProtocolLocale::En));
    const auto japanese =
        protocol_text_placeholders(protocol_text_catalog(key, ProtocolLocale::JaJp));
    EXPECT_EQ(english, japanese) << protocol_text_key_name(key);
    if (!english.empty()) ++with_placeholders;
  }
  EXPECT_EQ(with_placeholders, 198u);
}

TEST(ProtocolTextCatalog, OnlyTheConsentNoticeHoldsLineFeeds) {
  for (const Key key : ALL_KEYS) {
    for (const ProtocolLocale locale : {ProtocolLocale::En, ProtocolLocale::JaJp}) {
      const bool has_line_feed = protocol_text_catalog(key, locale).find('\n') != std::string::npos;
      EXPECT_EQ(has_line_feed, key == Key::CONSENT_DEFAULT_BODY) << protocol_text_key_name(key);
    }
  }
}

struct TextCase {
  Key key;
  std::string_view english;
  std::string_view japanese;
};

// Texts quoted byte for byte, the Japanese slips of 218, 250 and 251 included.
const TextCase kTexts[] = {
    {Key::REISSUE_BODY_6, "If you did not expect this, contact the server administrator.",
     "心当たりがない場合は、サーバーの管理者へ連絡してください。"},
    {Key::INVITE_ALIAS, "", "招待"},
    {Key::USER_MODE_HELP_2, "ERROR    \t - show/hide error messages",
     "ERROR    \t - エラーメッセージを表示/非表示"},
    {Key::CHANNEL_HELP_16, ">invite <user> \t\t\t- invite user to channel",
     ">invite <user> \t\t\t- ユーザーをチャンネルに招待"},
    {Key::LINKMAXSERVERS2,
     "Server {hostname} ({ip}) tried to link: max servers limit reached ({limit})",
     "サーバーServer{hostname}({ip})がリンクしようとしました。: "
     "サーバー数の上限に達しました({limit})"},
    {Key::POINT_DOWNLOAD_REFUSED,
     "Not enough points to download. Talk in a channel: each message adds {credit} points",
     "ポイント不足のためダウンロードできません。チャンネルで発言して下さい：１発言につき{credit}"
     "point 加算されます)"},
    {Key::POINT_FIREWALL_DOWNLOAD_REFUSED,
     "Not enough points to download. Talk in a channel: each message adds {credit} points",
     "ポイント不足のため検索できません。チャンネルで発言して下さい：１発言につき{credit}point "
     "加算されます)"},
    {Key::ALTER_PASS_WALLOP, "{actor} changed {target}'s password: $3",
     "<{actor}> {target}のパスワードを変更しました: $3"},
    {Key::STATS_CONNECTIONS, "{connections} connections, {transfers} transfers. ",
     "接続回数{connections}, 転送回数{transfers}"},
    {Key::PRIVATE_MESSAGE_OFFLINE_PREFIX, "user ", "ユーザー"},
    {Key::UNKNOWN_COMMAND_PREFIX, "Unknown command \"", "\""},
};

TEST(ProtocolTextCatalog, BuiltInTextsAreExact) {
  for (const TextCase& c : kTexts) {
    EXPECT_EQ(protocol_text_catalog(c.key, ProtocolLocale::En), c.english)
        << protocol_text_key_name(c.key);
    EXPECT_EQ(protocol_text_catalog(c.key, ProtocolLocale::JaJp), c.japanese)
        << protocol_text_key_name(c.key);
  }
}

TEST(ProtocolTextCatalog, UnknownCommandSuffixesCloseTheQuote) {
  for (const Key key : {Key::UNKNOWN_COMMAND_SUFFIX, Key::UNKNOWN_ADMIN_COMMAND_SUFFIX,
                        Key::UNKNOWN_SERVER_COMMAND_SUFFIX}) {
    for (const ProtocolLocale locale : {ProtocolLocale::En, ProtocolLocale::JaJp}) {
      EXPECT_TRUE(protocol_text_catalog(key, locale).starts_with('"'))
          << protocol_text_key_name(key);
    }
  }
}

TEST(ProtocolTextCatalog, ConsentNoticeAsksForThePhraseInQuotes) {
  const std::string_view english =
      protocol_text_catalog(Key::CONSENT_DEFAULT_BODY, ProtocolLocale::En);
  EXPECT_TRUE(
      english.starts_with("Please agree to the following before using this server.\n\n"
                          "1. Do not break the law or public order.\n"));
  EXPECT_NE(english.find("\"{phrase}\""), std::string_view::npos);
  EXPECT_TRUE(
      english.ends_with("\nUntil you agree, search, browse and download are not available."));
  EXPECT_NE(
      protocol_text_catalog(Key::CONSENT_DEFAULT_BODY, ProtocolLocale::JaJp).find("\"{phrase}\""),
      std::string_view::npos);
}

TEST(ProtocolLocale, TextFormsRoundTrip) {
  EXPECT_EQ(protocol_locale_text(ProtocolLocale::JaJp), "ja-JP");
  EXPECT_EQ(protocol_locale_text(ProtocolLocale::En), "en");
  EXPECT_EQ(parse_protocol_locale("ja-JP"), ProtocolLocale::JaJp);
  EXPECT_EQ(parse_protocol_locale("en"), ProtocolLocale::En);
  EXPECT_EQ(parse_protocol_locale("EN"), std::nullopt);
  EXPECT_EQ(static_cast<int>(ProtocolLocale::JaJp), 0);
  EXPECT_EQ(static_cast<int>(ProtocolLocale::En), 1);
}

}  // namespace
}  // namespace korvane::protocol_text
